"""Headless Chromium driven through the DevTools protocol, for the browser
player's tests and benchmarks: Debian's chromium, a fresh profile, no network
of its own, and a small synchronous protocol client over python3-websocket."""

import base64
import functools
import http.server
import io
import json
import os
import shutil
import subprocess
import tempfile
import threading

import websocket
from PIL import Image

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Browser:
    def __init__(self, width=1000, height=800):
        self.profile = tempfile.mkdtemp(prefix="celweb-profile-")
        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
             "--force-color-profile=srgb", "--window-size=%d,%d" % (width, height), "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        url = None
        # The browser says where its protocol listens before anything else can happen.
        for line in self.proc.stderr:
            if line.startswith("DevTools listening on "):
                url = line.split(" ", 3)[3].strip()
                break
        if url is None:
            raise RuntimeError("chromium ended before its DevTools endpoint was up")
        threading.Thread(target=self._drain, daemon=True).start()
        self.ws = websocket.create_connection(url, timeout=120)
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)

    def _drain(self):
        for _ in self.proc.stderr:
            pass

    def close(self):
        try:
            self.ws.close()
        finally:
            self.proc.terminate()
            self.proc.wait()
            self.proc.stderr.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def send(self, method, **params):
        """A command to the page."""
        return self.call(method, session=self.session, **params)

    def wait_event(self, method):
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    return self.events.pop(i)
            self.events.append(json.loads(self.ws.recv()))

    def open(self, url):
        self.events.clear()
        self.send("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def eval(self, expression, await_promise=False):
        r = self.send("Runtime.evaluate", expression=expression, returnByValue=True,
                      awaitPromise=await_promise)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def key(self, key, code, vk, text=None, modifiers=0):
        down = {"type": "keyDown", "key": key, "code": code, "windowsVirtualKeyCode": vk,
                "modifiers": modifiers}
        if text:
            down["text"] = text
        self.send("Input.dispatchKeyEvent", **down)
        self.send("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=vk, modifiers=modifiers)

    def screenshot(self, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        data = self.send("Page.captureScreenshot", **params)["data"]
        return Image.open(io.BytesIO(base64.b64decode(data))).convert("RGB")

    def canvas_pixels(self):
        """The canvas as shown on the page, scaled back to 320x200: the centre of
        every shown pixel, as RGB bytes."""
        # Measure the canvas only after the page has drawn a frame: a change of
        # layout (the bar's buttons shown or hidden) resizes the canvas in an
        # observer that runs before the next frame is drawn, not at once.
        r = self.eval("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {"
                      " const r = document.getElementById('screen').getBoundingClientRect();"
                      " done({x: r.x, y: r.y, width: r.width, height: r.height}); })))",
                      await_promise=True)
        shot = self.screenshot(r)
        w, h = shot.size
        px = shot.load()
        out = bytearray()
        for y in range(200):
            sy = int((y + 0.5) * h / 200)
            for x in range(320):
                out += bytes(px[int((x + 0.5) * w / 320), sy])
        return bytes(out)


class Server:
    """Serves a folder over HTTP on a free port of the loopback interface."""

    def __init__(self, folder):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

        Quiet.extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                                    **{".wasm": "application/wasm", ".js": "text/javascript"})
        handler = functools.partial(Quiet, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def copy_player(build_dir, folder):
    for name in ("celshow.html", "celshow.js", "celshow.wasm", "player.js"):
        shutil.copy(os.path.join(build_dir, "web", name), folder)
