"""A student's page of hints (kit.hints) in a real browser: headless Chromium opens the page from
disk with the network off, a code is typed in or put in the page's address, and the page's own
script opens the hint with WebCrypto, as kit.hints seals it. With the right code that hint shows;
with a classmate's code, a malformed one or none, nothing does; and no request leaves the page.

Not part of kit.units (pytest collects only test_*.py): CTest runs it as kit.hints_page, with
Chromium (Debian's chromium, which scripts/setup installs). Without Chromium every case fails,
saying so. The browser is driven by the DevTools protocol over --remote-debugging-pipe (JSON
messages ended by a NUL byte on descriptors 3 and 4), with Python's standard library alone.
"""
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import urllib.parse

import pytest

import gradeclass
from kit import hints
from kit.answerkey import read_answer_key
from kit.files import add_to_record

KEY = bytes(range(32))
LABEL = "2026-autumn-2b"
WAIT_SECONDS = 30


def chromium():
    """The browser to run: $PADLOCK_CHROMIUM (CTest gives the one CMake found), else chromium."""
    return os.environ.get("PADLOCK_CHROMIUM") or shutil.which("chromium") or shutil.which(
        "chromium-browser")


def above(fd, lowest=10):
    """The descriptor fd moved to one of lowest or above."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, lowest)
    os.close(fd)
    return high


class DevTools:
    """A headless Chromium and one page of it, driven over the DevTools pipe."""

    def __init__(self, program, profile, log):
        to_browser, self.writer = os.pipe()
        self.reader, from_browser = os.pipe()
        # Above 9, so that neither end is 3 or 4 itself, which the shell below redirects to.
        to_browser, from_browser = above(to_browser), above(from_browser)
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe",
                 # The network off: no proxy, every name resolves to nothing, nothing in the
                 # background.
                 "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-domain-reliability", "--metrics-recording-only"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        # The pipe's ends become the browser's descriptors 3 (it reads) and 4 (it writes).
        self.process = subprocess.Popen(
            ["bash", "-c", 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (
                to_browser, from_browser, to_browser, from_browser), program] + flags
            + ["about:blank"], pass_fds=(to_browser, from_browser), stdin=subprocess.DEVNULL,
            stdout=log, stderr=log)
        os.close(to_browser)
        os.close(from_browser)
        self.pending, self.events, self.number = b"", [], 0
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target,
                                                           "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            self.send(domain + ".enable", session=self.session)

    def receive(self, deadline):
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.reader], [], [], left)[0]:
                raise TimeoutError("Chromium said nothing for %d s" % WAIT_SECONDS)
            data = os.read(self.reader, 1 << 16)
            if not data:
                raise EOFError("Chromium ended (exit %s)" % self.process.poll())
            self.pending += data
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        """The result of a command; the events that come before it are kept."""
        self.number += 1
        message = {"id": self.number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.writer, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            reply = self.receive(deadline)
            if reply.get("id") == self.number:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def page(self, method, params=None):
        return self.send(method, params, self.session)

    def value(self, expression):
        """The value of a JavaScript expression in the page (a promise awaited)."""
        result = self.page("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url):
        """Opens url afresh (about:blank first: a new fragment alone would not load the page)
        and waits until its script is ready."""
        for address in ("about:blank", url):
            self.page("Page.navigate", {"url": address})
        self.until("document.body && document.body.getAttribute('data-ready') === 'yes'")

    def until(self, expression):
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.value(expression):
            if time.monotonic() > deadline:
                raise TimeoutError("the page never got to %s" % expression)
            time.sleep(0.05)

    def type(self, text):
        """Types text into the page's code box and presses Enter, as a student does."""
        self.value("document.getElementById('code').value = ''; "
                   "document.getElementById('code').focus()")
        self.page("Input.insertText", {"text": text})
        for kind in ("keyDown", "keyUp"):
            self.page("Input.dispatchKeyEvent", {"type": kind, "key": "Enter", "code": "Enter",
                                                 "windowsVirtualKeyCode": 13,
                                                 "text": "\r" if kind == "keyDown" else ""})

    def close(self):
        try:
            self.send("Browser.close")
        except (OSError, EOFError, TimeoutError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.writer)
        os.close(self.reader)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A class of four copies with their pages, as scripts/variants writes them."""
    path = str(tmp_path_factory.mktemp("class"))
    gradeclass.make_class(path, full=True)
    gradeclass.write_record(path, KEY, LABEL)
    group = hints.Class(path, KEY)
    add_to_record(path, *hints.write_pages(path, KEY, LABEL, group.copies))
    return path


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    program = chromium()
    assert program and os.access(program, os.X_OK), (
        "Chromium is not installed (Debian's chromium; found: %r): run scripts/setup" % program)
    profile = tempfile.mkdtemp(prefix="padlock-chromium-")
    log = open(os.path.join(profile, "chromium.log"), "w")
    devtools = DevTools(program, profile, log)
    try:
        yield devtools
    finally:
        devtools.close()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)


def code(folder, k, item, level):
    group = hints.Class(folder, KEY)
    return group.code(group.copies[k - 1], item, level)


def own_hints(folder, k):
    rows = read_answer_key(folder)["padlock-%d.exe" % k]
    return {(h.item, h.level): h for h in hints.copy_hints(hints.copy_facts("x", rows))}


def states(browser):
    """{(item, level): (state, the text shown in English)} of every hint on the page."""
    found = browser.value(
        "JSON.stringify(Array.from(document.querySelectorAll('li[id^=hint-]')).map(function (li)"
        " { var en = li.querySelector('.text .en'); return [li.id, li.getAttribute('data-state'),"
        " en ? en.textContent : '']; }))")
    result = {}
    for name, state, text in json.loads(found):
        _, item, level = name.split("-")  # hint-<item>-<level>; no item has a "-"
        result[(item, int(level))] = (state, text)
    return result


def status(browser):
    return browser.value("document.querySelector('#status .en') ? "
                         "document.querySelector('#status .en').textContent : ''")


# (what the student does, how: "address" or "typed", whose codes for which hints on copy 1's
# page, the hints of copy 1 that open, the page's message (its start)).
CASES = [
    ("nothing given", "address", [], [], ""),
    ("its own code in the address", "address", [(1, "compare", 2)], [("compare", 2)], "Opened: "),
    ("its own code typed, in small letters without dashes", "typed", [(1, "digits", 3)],
     [("digits", 3)], "Opened: "),
    ("two of its own codes in the address", "address", [(1, "check", 1), (1, "MakeToken", 3)],
     [("check", 1), ("MakeToken", 3)], "Opened: "),
    ("a classmate's code for the same hint, typed", "typed", [(2, "compare", 2)], [],
     "This code opens no hint on this page"),
    ("a classmate's code for the same hint, in the address", "address", [(3, "combination", 3)],
     [], "This code opens no hint on this page"),
    ("a code of no one", "typed", ["ABCD-EFGH-JKMN"], [], "This code opens no hint on this page"),
    ("not a code", "typed", ["1234"], [], "A code is 12 letters and digits"),
]


@pytest.mark.parametrize("what, how, given, opened, message", CASES, ids=[c[0] for c in CASES])
def test_a_code_opens_its_own_hint_alone(browser, folder, what, how, given, opened, message):
    texts = [g if isinstance(g, str) else code(folder, *g) for g in given]
    page = "file://" + urllib.parse.quote(os.path.join(folder, "hints-padlock-1.html"))
    if how == "address":
        browser.open(page + ("#code=" + ",".join(texts) if texts else ""))
    else:
        browser.open(page)
        browser.type(texts[0].replace("-", "").lower())
    if texts:
        browser.until("document.body.getAttribute('data-tried') === '1'")
    shown = states(browser)
    own = own_hints(folder, 1)
    assert sorted(k for k, (state, _) in shown.items() if state == "open") == sorted(opened)
    for key in opened:
        assert shown[key][1] == own[key].en
    assert all(text == hints.MESSAGES["sealed"][0] for k, (state, text) in shown.items()
               if state == "sealed")
    assert len(shown) == len(hints.ITEMS) * len(hints.LEVELS)
    assert status(browser).startswith(message)


def test_the_french_text_shows_in_french(browser, folder):
    page = "file://" + urllib.parse.quote(os.path.join(folder, "hints-padlock-2.html"))
    browser.open(page + "#code=" + code(folder, 2, "combination", 2))
    browser.until("document.body.getAttribute('data-tried') === '1'")
    browser.value("document.querySelector('button[data-lang=fr]').click()")
    shown = browser.value("document.getElementById('hint-combination-2').innerText")
    assert own_hints(folder, 2)[("combination", 2)].fr in shown
    assert own_hints(folder, 2)[("combination", 2)].en not in shown


def test_no_request_leaves_the_page(browser, folder):
    """Opening a page and a hint asks for the page's own file and nothing else: no script, style,
    font, picture or address of the network."""
    page = os.path.join(folder, "hints-padlock-3.html")
    before = len(browser.events)
    browser.open("file://" + urllib.parse.quote(page) + "#code=" + code(folder, 3, "digits", 2))
    browser.until("document.body.getAttribute('data-tried') === '1'")
    assert states(browser)[("digits", 2)][0] == "open"
    asked = [e["params"]["request"]["url"] for e in browser.events[before:]
             if e.get("method") == "Network.requestWillBeSent"]
    assert asked and set(asked) <= {"file://" + urllib.parse.quote(page), "about:blank"}, asked
