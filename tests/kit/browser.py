"""Headless Chromium for the tests of pages that open from disk (the grader's class page, hint
pages), driven through its DevTools protocol with the standard library alone:

    with Browser(folder) as browser:
        page = browser.open("/path/to/page.html")            # loaded; javascript=False: no script
        page = browser.open(path, fragment="code=AB,CD")     # the address ends #code=AB,CD
        page.click("#students th:nth-child(3)")              # a real mouse click, as a person's
        page.type("#code", "ab12", enter=True)               # keys, as a person types them
        page.until("document.body.dataset.ready === 'yes'")  # once the DOM gets there
        page.evaluate("document.title")                      # the expression's value, as JSON
        page.text("#status")                                 # the element's text, as shown
        rows = table_rows(page.outer_html("#students"))      # the DOM as it is now
        page.viewport(1920, 1080)                            # the window's size, in CSS pixels
        page.screenshot("/path/to/shot.png")                 # the whole page, as a PNG
        page.errors, page.requests                           # the console's errors, the URLs asked

Conventions:
- Chromium is $PADLOCK_CHROMIUM when it is set (CTest gives the one CMake found), else the first
  of PROGRAMS on the PATH: Debian's package `chromium` (scripts/setup installs it with the test
  packages). Missing, it is a BrowserError: a test that needs it fails, it is never skipped.
- It runs headless in a private folder of its own, removed when it stops: its profile, and its
  home, where it would otherwise keep its crash reports and caches (HOME and the XDG folders).
  No proxy, and a resolver that finds no host: a page that reaches for the network gets nothing,
  and each page lists every URL it asked for in `requests`, its own among them.
- The protocol goes over two pipes (--remote-debugging-pipe): Chromium reads its commands from
  descriptor 3 and writes its answers and events to descriptor 4, each message JSON ended by a NUL
  byte. No port is opened.
- Every wait has a deadline (the timeout given, TIMEOUT seconds by default) and waits for a
  message, never for a fixed time (the end of Chromium's helpers is polled for, within the same
  deadline). Chromium is stopped by its pid: asked to close, then ended (SIGTERM, then SIGKILL) if
  it has not within the timeout.
"""
import base64
import fcntl
import html.parser
import json
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from kit.processes import live_processes

TIMEOUT = 60.0  # seconds a step may take: starting Chromium on a busy machine takes the longest
PROGRAMS = ("chromium", "chromium-browser")  # Debian's name first, then the one CMake also finds
VARIABLE = "PADLOCK_CHROMIUM"  # the environment's name for the browser to run, if set
FLAGS = [
    "--headless", "--remote-debugging-pipe", "--no-proxy-server",
    "--host-resolver-rules=MAP * ~NOTFOUND", "--no-first-run", "--no-default-browser-check",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--disable-gpu", "--mute-audio",
    "--window-size=1280,900",
]
# subprocess closes the descriptors pass_fds does not name after running a preexec_fn, so no
# preexec_fn can move the pipes to 3 and 4: this does, in the child, which then becomes Chromium
# (the same pid). The pipes it is given are at 10 or above: moving one cannot overwrite the other.
LAUNCHER = ("import os, sys\n"
            "for fd, to in ((int(sys.argv[1]), 3), (int(sys.argv[2]), 4)):\n"
            "    os.dup2(fd, to)\n"
            "    os.close(fd)\n"
            "os.execvp(sys.argv[3], sys.argv[3:])\n")
LOG_TAIL = 2000  # characters of Chromium's own output an error quotes
# What Page.until evaluates, CONDITION replaced: a promise kept once the condition holds, tried
# at once and after each change of the DOM; broken if the condition throws.
UNTIL = """new Promise(function (done, fail) {
  function holds() { return Boolean(CONDITION); }
  try { if (holds()) { done(true); return; } } catch (error) { fail(error); return; }
  new MutationObserver(function (changes, observer) {
    try {
      if (holds()) { observer.disconnect(); done(true); }
    } catch (error) { observer.disconnect(); fail(error); }
  }).observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
})"""


class BrowserError(Exception):
    """Chromium is missing, ended, answered a command with an error or did not answer in time."""


class Browser:
    """A headless Chromium, running until close() (or the end of a with block)."""

    def __init__(self, folder=None, timeout=TIMEOUT, executable=None):
        named, where = (executable, "") if executable else chromium()
        program = shutil.which(named)
        if program is None:
            raise BrowserError("%s%s is not installed: the browser tests need Debian's package "
                               "chromium (scripts/setup installs it)" % (named, where))
        self.timeout = timeout
        self.folder = tempfile.mkdtemp(prefix="chromium-", dir=folder)
        self.log = os.path.join(self.folder, "chromium.log")
        self.pages = {}  # session id: Page
        self._answers, self._buffer, self._last_id = {}, b"", 0
        to_chromium, self._out = os.pipe()
        self._in, from_chromium = os.pipe()
        high = [moved(fd) for fd in (to_chromium, from_chromium)]
        home = os.path.join(self.folder, "home")
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"),
                           XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        flags = list(FLAGS)
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        try:
            with open(self.log, "wb") as log:
                self.process = subprocess.Popen(
                    [sys.executable, "-I", "-S", "-c", LAUNCHER, *map(str, high), program,
                     "--user-data-dir=" + os.path.join(self.folder, "profile"), *flags,
                     "about:blank"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=high,
                    env=environment, start_new_session=True)
        except OSError:
            self._close_pipes()
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        finally:
            for fd in high:
                os.close(fd)
        try:
            self.call("Browser.getVersion")
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def call(self, method, params=None, session=None, timeout=None):
        """The result of a command of the protocol (to a page's session, if given)."""
        self._last_id += 1
        number = self._last_id
        message = {"id": number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        try:
            while data:
                data = data[os.write(self._out, data):]
        except OSError as error:
            raise BrowserError("chromium does not take commands (%s)%s" % (error, self.said()))
        self.wait(lambda: number in self._answers, method, timeout)
        answer = self._answers.pop(number)
        if "error" in answer:
            raise BrowserError("%s: %s" % (method, answer["error"].get("message", answer)))
        return answer.get("result", {})

    def wait(self, done, what, timeout=None):
        """Reads Chromium's messages until done() holds; BrowserError past the deadline."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("%s: no answer within %g s%s" % (
                    what, self.timeout if timeout is None else timeout, self.said()))
            if not select.select([self._in], [], [], left)[0]:
                continue
            data = os.read(self._in, 1 << 20)
            if not data:
                raise BrowserError("%s: chromium ended (exit code %s)%s" % (
                    what, self.process.poll(), self.said()))
            self._buffer += data
            *messages, self._buffer = self._buffer.split(b"\0")
            for text in messages:
                self._take(json.loads(text))

    def _take(self, message):
        if "id" in message:
            self._answers[message["id"]] = message
        elif message.get("sessionId") in self.pages:
            self.pages[message["sessionId"]].event(message["method"], message.get("params", {}))

    def said(self):
        """The end of what Chromium wrote on its output, for an error to quote; without its
        complaints that there is no D-Bus (a test machine has none), which say nothing here."""
        try:
            with open(self.log, errors="replace") as f:
                text = "".join(line for line in f if ":ERROR:dbus/" not in line)
        except OSError:
            return ""
        return "; chromium said:\n%s" % text[-LOG_TAIL:] if text.strip() else ""

    def open(self, path, javascript=True, timeout=None, fragment=None):
        """A new tab showing the file at path, once its load event has fired; javascript=False:
        with the page's scripts turned off; fragment: put after a "#" at the end of its address,
        as given (a link's fragment reaches the page's script, the file is the same)."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target,
                                                      "flatten": True})["sessionId"]
        page = self.pages[session] = Page(self, target, session)
        for domain in ("Page", "Runtime", "Log", "Network"):
            page.call(domain + ".enable")
        page.call("Page.setLifecycleEventsEnabled", {"enabled": True})
        if not javascript:
            page.call("Emulation.setScriptExecutionDisabled", {"value": True})
        page.url = pathlib.Path(path).resolve().as_uri()
        if fragment is not None:
            page.url += "#" + fragment
        navigation = page.call("Page.navigate", {"url": page.url})
        if navigation.get("errorText"):
            raise BrowserError("%s: %s" % (page.url, navigation["errorText"]))
        page.loader = navigation.get("loaderId")
        self.wait(lambda: page.loader in page.loads, "loading %s" % page.url, timeout)
        return page

    def close(self):
        """Stops Chromium (asked, then by its pid), waits for its helpers to end (by their pids
        those left at the deadline) and removes its folder."""
        if self.process.poll() is None:
            try:
                os.write(self._out, json.dumps({"id": 0, "method": "Browser.close"}).encode()
                         + b"\0")
                self._drain(time.monotonic() + self.timeout)
            except OSError:
                pass
            for stop in (self.process.terminate, self.process.kill):
                try:
                    self.process.wait(self.timeout)
                    break
                except subprocess.TimeoutExpired:
                    stop()
            self.process.wait(self.timeout)
        # Its zygotes, renderers and utilities are in its process group (its pid) and end when it
        # has, within a second or two.
        deadline = time.monotonic() + self.timeout
        while group(self.process.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in group(self.process.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._close_pipes()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _drain(self, deadline):
        """Reads and drops Chromium's output until it closes its end, or the deadline."""
        while time.monotonic() < deadline:
            if select.select([self._in], [], [], deadline - time.monotonic())[0]:
                if not os.read(self._in, 1 << 20):
                    return

    def _close_pipes(self):
        for fd in (self._in, self._out):
            try:
                os.close(fd)
            except OSError:
                pass
        self._in = self._out = -1


def chromium():
    """(the browser to run, how it was named for an error to say): $PADLOCK_CHROMIUM when it is
    set, else the first of PROGRAMS on the PATH (none: the first, which is then missing)."""
    if os.environ.get(VARIABLE):
        return os.environ[VARIABLE], " ($%s)" % VARIABLE
    return next((name for name in PROGRAMS if shutil.which(name)), PROGRAMS[0]), ""


def group(pgid):
    """The pids of the live processes (zombies left out) of a process group."""
    return [pid for pid, (_, of) in live_processes().items() if of == pgid]


def moved(fd):
    """fd moved to a descriptor of 10 or above (closed on exec unless passed on)."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return high


class Page:
    """A tab of the browser, attached by its session: what it logged and asked for, and the
    commands a test gives it."""

    def __init__(self, browser, target, session):
        self.browser, self.target, self.session = browser, target, session
        self.url = self.loader = None
        self.loads = set()  # the loaders whose load event has fired (one may before Page.navigate
        # has answered with its loader)
        self.errors = []  # the console's errors and the uncaught exceptions, as text
        self.requests = []  # every URL the page asked for, in order

    def event(self, method, params):
        if method == "Page.lifecycleEvent":
            if params.get("name") == "load":
                self.loads.add(params.get("loaderId"))
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append("console.%s: %s" % (params["type"], " ".join(
                str(a.get("value", a.get("description", ""))) for a in params.get("args", []))))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.errors.append("uncaught: %s" % details.get("exception", {}).get(
                "description", details.get("text", "")))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.errors.append("%s: %s %s" % (entry.get("source"), entry.get("text"),
                                              entry.get("url", "")))

    def call(self, method, params=None, timeout=None):
        return self.browser.call(method, params, self.session, timeout)

    def evaluate(self, expression, timeout=None):
        """The value of a JavaScript expression in the page (a promise awaited), as JSON gives
        it; BrowserError if it throws."""
        return self._value(expression, self._evaluation(expression, timeout))

    def _evaluation(self, expression, timeout=None):
        """The protocol's result of evaluating expression in the page, its value kept as JSON."""
        return self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                              "awaitPromise": True}, timeout)

    def _value(self, what, result):
        """The value of an evaluation's result; BrowserError, naming what, if it threw."""
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError("%s: %s" % (what, details.get("exception", {}).get(
                "description", details.get("text"))))
        return result["result"].get("value")

    def call_on(self, selector, function):
        """The value (as JSON gives it) of a JavaScript function called with the first element
        the selector finds as its this; BrowserError if none, or if it throws."""
        found = self.call("DOM.resolveNode", {"nodeId": self.node(selector)})["object"]
        return self._value("%s on %s" % (function, selector), self.call(
            "Runtime.callFunctionOn", {"functionDeclaration": function,
                                       "objectId": found["objectId"], "returnByValue": True,
                                       "awaitPromise": True}))

    def text(self, selector):
        """The text of the first element the selector finds as the page shows it (innerText:
        what its style hides is left out)."""
        return self.call_on(selector, "function () { return this.innerText; }")

    def until(self, condition, timeout=None):
        """Waits until a JavaScript condition holds in the page: tried at once, then at each
        change of the DOM, in the page (so that no time is slept away: a condition on anything
        else than the DOM is not tried again); BrowserError if it does not hold by the deadline
        or throws."""
        what = "%s: waiting for %s" % (self.url, condition)
        try:
            result = self._evaluation(UNTIL.replace("CONDITION", condition), timeout)
        except BrowserError as error:
            raise BrowserError("%s: %s" % (what, error)) from None
        self._value(what, result)

    def node(self, selector):
        """The DOM's id of the first element the CSS selector finds; BrowserError if none."""
        root = self.call("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        found = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        if not found:
            raise BrowserError("%s: no element %s" % (self.url, selector))
        return found

    def outer_html(self, selector):
        """The HTML of the first element the selector finds, as the DOM has it now (read through
        the protocol, so with the page's scripts off as well)."""
        return self.call("DOM.getOuterHTML", {"nodeId": self.node(selector)})["outerHTML"]

    def click(self, selector):
        """Clicks the middle of the first element the selector finds, scrolled into view, with the
        mouse's left button: the page's own handlers run as for a person's click, and have run
        when this returns."""
        found = self.node(selector)
        self.call("DOM.scrollIntoViewIfNeeded", {"nodeId": found})
        quads = self.call("DOM.getContentQuads", {"nodeId": found})["quads"]
        if not quads:
            raise BrowserError("%s: %s is not shown" % (self.url, selector))
        x, y = sum(quads[0][0::2]) / 4, sum(quads[0][1::2]) / 4
        for kind, button in (("mouseMoved", "none"), ("mousePressed", "left"),
                             ("mouseReleased", "left")):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y,
                                                   "button": button, "clickCount": 1})

    def type(self, selector, text, enter=False):
        """Types text into the input the selector finds, emptied and focused first, as a keyboard
        does (the page's input events fire); enter: then presses Enter, as a person does to send
        a form."""
        self.call_on(selector, "function () { this.value = ''; this.focus(); }")
        self.call("Input.insertText", {"text": text})
        if enter:
            for kind, typed in (("keyDown", "\r"), ("keyUp", "")):
                self.call("Input.dispatchKeyEvent", {"type": kind, "key": "Enter",
                                                     "code": "Enter", "text": typed,
                                                     "windowsVirtualKeyCode": 13})

    def viewport(self, width: int, height: int) -> None:
        """Shows the page in a window of width x height CSS pixels (one device pixel each), as a
        desktop browser does: the page is laid out again at that width."""
        self.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                         "deviceScaleFactor": 1,
                                                         "mobile": False})

    def screenshot(self, path: str) -> None:
        """Writes a PNG of the whole page (beyond the window too) at the window's width."""
        width, height = self.evaluate("[document.documentElement.clientWidth, "
                                      "document.documentElement.scrollHeight]")
        shot = self.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def close(self):
        """Closes the tab."""
        self.browser.call("Target.closeTarget", {"targetId": self.target})
        self.browser.pages.pop(self.session, None)


class Rows(html.parser.HTMLParser):
    """The text of each cell of each row of an HTML table, header rows too."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def table_rows(text):
    """[[the text of each cell] of each row] of the HTML of a table."""
    parser = Rows()
    parser.feed(text)
    parser.close()
    return parser.rows
