"""A small DevTools-protocol driver for Debian's chromium: starts it headful on the test's X display with a profile
of its own, opens one page and evaluates script in it. Only loopback addresses are ever opened."""

import json
import os
import shutil
import subprocess
import tempfile
import time

import websocket  # Debian's python3-websocket


class Browser:
    def __init__(self, display, extra_flags=()):
        self.profile = tempfile.mkdtemp(prefix="orvane-chromium-")
        flags = [
            "--user-data-dir=" + self.profile,
            "--remote-debugging-port=0",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--disable-features=Translate,MediaRouter,OptimizationHints",
            "--ignore-certificate-errors",
            "--auto-select-desktop-capture-source=Entire screen",
            "--enable-usermedia-screen-capturing",
            "--window-position=0,0",
            "--window-size=900,700",
            "--password-store=basic",
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        flags += list(extra_flags)
        env = dict(os.environ, DISPLAY=display)
        self.log = open(os.path.join(self.profile, "chromium.log"), "w")
        self.process = subprocess.Popen(["chromium"] + flags + ["about:blank"], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("chromium did not start its DevTools endpoint")
            time.sleep(0.1)
        port = open(port_file).read().split("\n")[0].strip()
        self.socket = websocket.create_connection(self.page_target(port), timeout=30, suppress_origin=True)
        self.next_id = 0
        self.call("Page.enable")
        self.call("Runtime.enable")

    @staticmethod
    def page_target(port):
        import urllib.request
        deadline = time.time() + 15
        while True:
            with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port) as answer:
                targets = json.load(answer)
            pages = [t for t in targets if t.get("type") == "page"]
            if pages:
                return pages[0]["webSocketDebuggerUrl"]
            if time.time() > deadline:
                raise RuntimeError("chromium shows no page")
            time.sleep(0.2)

    def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        self.socket.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == mine:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def open(self, url):
        assert url.startswith("https://127.") or url.startswith("http://127."), url
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href.startsWith('%s')" % url[:12])

    def evaluate(self, expression, user_gesture=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True,
                           userGesture=user_gesture)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def wait_for(self, expression, seconds=20.0):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise TimeoutError("not so within %.0f s: %s" % (seconds, expression))

    def click(self, element_id):
        self.evaluate("document.getElementById(%s).click()" % json.dumps(element_id), user_gesture=True)

    def close(self):
        try:
            self.socket.close()
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
