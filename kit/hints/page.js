// The script of a student's page of hints (kit/hints/page.py). It reads the page's data (the JSON
// block #page-data: the sealed hints and the constants of the sealing, kit/hints/seal.py), opens
// the hint a code opens (typed, or in the address after #code=, several separated by commas)
// with WebCrypto, as seal.unseal does, and shows its text; it loads nothing and writes nothing
// but the page.
"use strict";
var PAGE = JSON.parse(document.getElementById("page-data").textContent);
var ALPHABET = PAGE.code.alphabet;
var ENCODING = PAGE.encoding;
var utf8 = new TextEncoder();
function bytesOf(text) {
  var out = [], bits = 0, count = 0;
  for (var i = 0; i < text.length; i++) {
    bits = (bits << 6) | ENCODING.indexOf(text.charAt(i));
    count += 6;
    if (count >= 8) { count -= 8; out.push((bits >> count) & 255); }
  }
  return new Uint8Array(out);
}
function joined(a, b) {
  var out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}
function normal(text) {
  var code = text.replace(/[\s-]/g, "").toUpperCase();
  if (code.length !== PAGE.code.length) { return null; }
  for (var i = 0; i < code.length; i++) {
    if (ALPHABET.indexOf(code.charAt(i)) < 0) { return null; }
  }
  return code;
}
function hmacKey(raw, use) {
  return crypto.subtle.importKey("raw", raw, { name: "HMAC", hash: "SHA-256" }, false, [use]);
}
async function unseal(code, hint) {
  var subtle = crypto.subtle;
  var salt = joined(bytesOf(PAGE.salt), utf8.encode("|" + hint.item + "|" + hint.level));
  var password = await subtle.importKey("raw", utf8.encode(code), "PBKDF2", false,
                                        ["deriveBits"]);
  var base = await subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: salt,
                                       iterations: PAGE.iterations }, password, 256);
  var baseKey = await hmacKey(base, "sign");
  var stream = await subtle.sign("HMAC", baseKey, utf8.encode(PAGE.labels.keystream));
  var tag = await subtle.sign("HMAC", baseKey, utf8.encode(PAGE.labels.tag));
  var sealed = bytesOf(hint.sealed);
  var good = await subtle.verify("HMAC", await hmacKey(tag, "verify"), bytesOf(hint.mac),
                                 joined(salt, sealed));
  if (!good) { return null; }
  var streamKey = await hmacKey(stream, "sign");
  var text = new Uint8Array(sealed.length);
  var size = PAGE.block;  // the bytes of one HMAC-SHA-256
  for (var block = 0; block * size < sealed.length; block++) {
    var counter = new Uint8Array([block >>> 24, (block >>> 16) & 255, (block >>> 8) & 255,
                                  block & 255]);
    var pad = new Uint8Array(await subtle.sign("HMAC", streamKey, counter));
    for (var i = 0; i < size && block * size + i < sealed.length; i++) {
      text[block * size + i] = sealed[block * size + i] ^ pad[i];
    }
  }
  return JSON.parse(new TextDecoder().decode(text));
}
function say(key, more) {
  var status = document.getElementById("status");
  status.textContent = "";
  ["en", "fr"].forEach(function (lang, index) {
    var span = document.createElement("span");
    span.className = lang;
    span.textContent = PAGE.messages[key][index] + (more ? more[index] : "");
    status.appendChild(span);
  });
}
function show(hint, text) {
  var item = document.getElementById("hint-" + hint.item + "-" + hint.level);
  var place = item.querySelector(".text");
  place.textContent = "";
  ["en", "fr"].forEach(function (lang) {
    var span = document.createElement("span");
    span.className = lang;
    span.textContent = text[lang];
    place.appendChild(span);
  });
  item.setAttribute("data-state", "open");
}
async function tryCodes(texts) {
  if (!(window.crypto && crypto.subtle)) { say("no crypto"); return; }
  var opened = [], wrong = false;
  for (var t = 0; t < texts.length; t++) {
    var code = normal(texts[t]);
    if (code === null) { wrong = true; continue; }
    var found = false;
    for (var h = 0; h < PAGE.hints.length && !found; h++) {
      var text = await unseal(code, PAGE.hints[h]);
      if (text !== null) {
        show(PAGE.hints[h], text);
        opened.push(PAGE.hints[h]);
        found = true;
      }
    }
    if (!found) { wrong = true; }
  }
  if (opened.length) {
    var last = opened[opened.length - 1];
    say("opened", [last.title[0] + ", " + PAGE.levels[last.level][0],
                   last.title[1] + ", " + PAGE.levels[last.level][1]]);
  } else if (texts.some(function (t) { return normal(t) === null; })) {
    say("malformed");
  } else if (wrong) {
    say("nothing");
  }
  document.body.setAttribute("data-tried", String(Number(document.body.getAttribute(
    "data-tried") || "0") + 1));
}
function fromAddress() {
  var found = /(?:^#|&)code=([^&]*)/.exec(window.location.hash);
  if (found) {
    var codes = decodeURIComponent(found[1]).split(",").filter(function (c) { return c; });
    say("trying");
    tryCodes(codes);
  }
}
document.getElementById("form").addEventListener("submit", function (event) {
  event.preventDefault();
  say("trying");
  tryCodes([document.getElementById("code").value]);
});
document.querySelectorAll("button[data-lang]").forEach(function (button) {
  button.addEventListener("click", function () {
    document.documentElement.lang = button.getAttribute("data-lang");
  });
});
if (/^fr\b/i.test(navigator.language || "")) { document.documentElement.lang = "fr"; }
window.addEventListener("hashchange", fromAddress);
document.body.setAttribute("data-ready", "yes");
fromAddress();
