// The script of a student's page of hints (kit/hints/page.py). It reads the page's data (the JSON
// block #page-data: the sealed hints and the constants of the sealing, kit/hints/seal.py), opens
// the hint a code opens (typed, or in the address after #code=: several separated by commas, or
// given as several code= parts) with WebCrypto, as seal.unseal does, under the copy's own seal
// or, where the page has one, the class's, and shows its text, saying what each code opened; it
// loads nothing and writes nothing but the page.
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
// The text a code opens of a hint's seal (the copy's own, or the class's when byClass), or null.
async function unseal(code, hint, byClass) {
  var subtle = crypto.subtle;
  var end = "|" + hint.item + "|" + hint.level + (byClass ? PAGE.class_salt_end : "");
  var salt = joined(bytesOf(PAGE.salt), utf8.encode(end));
  var password = await subtle.importKey("raw", utf8.encode(code), "PBKDF2", false,
                                        ["deriveBits"]);
  var base = await subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: salt,
                                       iterations: PAGE.iterations }, password, 256);
  var baseKey = await hmacKey(base, "sign");
  var stream = await subtle.sign("HMAC", baseKey, utf8.encode(PAGE.labels.keystream));
  var tag = await subtle.sign("HMAC", baseKey, utf8.encode(PAGE.labels.tag));
  var sealed = bytesOf(byClass ? hint.class_sealed : hint.sealed);
  var mac = bytesOf(byClass ? hint.class_mac : hint.mac);
  var good = await subtle.verify("HMAC", await hmacKey(tag, "verify"), mac,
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
// Shows the page's messages: parts is [[key, [en, fr] or a text for both, or nothing]], each
// part one sentence of the status.
function say(parts) {
  var status = document.getElementById("status");
  status.textContent = "";
  ["en", "fr"].forEach(function (lang, index) {
    var span = document.createElement("span");
    span.className = lang;
    span.textContent = parts.map(function (part) {
      var more = part[1] === undefined ? "" : typeof part[1] === "string" ? part[1]
        : part[1][index];
      return PAGE.messages[part[0]][index] + more;
    }).join(" ");
    status.appendChild(span);
  });
}
function named(hint) {
  return [hint.title[0] + ", " + PAGE.levels[hint.level][0],
          hint.title[1] + ", " + PAGE.levels[hint.level][1]];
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
// What a code opens: {hint, byClass} or null. A code opens one hint at most: each is drawn for
// one item and one level.
async function opens(code) {
  for (var h = 0; h < PAGE.hints.length; h++) {
    var hint = PAGE.hints[h];
    var text = await unseal(code, hint, false);
    var byClass = false;
    if (text === null && hint.class_sealed && PAGE.class_salt_end) {
      text = await unseal(code, hint, true);
      byClass = text !== null;
    }
    if (text !== null) {
      show(hint, text);
      return { hint: hint, byClass: byClass };
    }
  }
  return null;
}
// Tries each code given, then says what each opened: for one code, what it opened or why
// nothing; for several, each code with what it opened, or that it opened nothing.
async function tryCodes(texts) {
  if (!(window.crypto && crypto.subtle)) { say([["no crypto"]]); return; }
  var seen = {}, results = [];
  for (var t = 0; t < texts.length; t++) {
    var code = normal(texts[t]);
    if (code !== null && seen[code]) { continue; }
    if (code !== null) { seen[code] = true; }
    results.push({ text: texts[t], code: code, found: code === null ? null : await opens(code) });
  }
  var parts = [];
  if (results.length === 1) {
    var only = results[0];
    if (only.code === null) { parts.push(["malformed"]); }
    else if (only.found === null) { parts.push(["nothing"]); }
    else {
      parts.push([only.found.byClass ? "opened by class" : "opened", named(only.found.hint)]);
    }
  } else {
    results.forEach(function (r) {
      var shown = r.text.trim();  // as given
      if (r.code === null) { parts.push(["code malformed", shown + "."]); }
      else if (r.found === null) { parts.push(["code nothing", shown + "."]); }
      else {
        var what = named(r.found.hint);
        var mark = r.found.byClass ? PAGE.messages["of the class"] : ["", ""];
        parts.push(["code opened", [shown + mark[0] + ": " + what[0] + ".",
                                    shown + mark[1] + " : " + what[1] + "."]]);
      }
    });
  }
  say(parts);
  document.body.setAttribute("data-tried", String(Number(document.body.getAttribute(
    "data-tried") || "0") + 1));
}
// The codes of the page's address: every code= part after #, each split at its commas.
function fromAddress() {
  var codes = [], found, pattern = /(?:^#|&)code=([^&]*)/g;
  while ((found = pattern.exec(window.location.hash)) !== null) {
    var text;
    try { text = decodeURIComponent(found[1]); } catch (error) { text = found[1]; }
    codes = codes.concat(text.split(",").filter(function (c) { return c.trim(); }));
  }
  if (codes.length) {
    say([["trying"]]);
    tryCodes(codes);
  }
}
document.getElementById("form").addEventListener("submit", function (event) {
  event.preventDefault();
  say([["trying"]]);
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
