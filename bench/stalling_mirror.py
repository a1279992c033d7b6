#!/usr/bin/env python3
"""A mirror of a folder on 127.0.0.1 for bench/soak.sh, one that stalls once and then carries on.

    stalling_mirror.py FOLDER PORT NAME SECONDS LOG

Serves the files of FOLDER under any path (the last part names the file) with HEAD and GET, ETag
and Last-Modified, and "Range: bytes=N-" (If-Range honoured). The first GET of NAME sends half of
it, then nothing for SECONDS, then ends the connection; every later request is answered in full,
or from the range asked for. Each request is appended to LOG as "METHOD NAME RANGE".
"""
import email.utils
import http.server
import os
import sys
import threading
import time

folder, port, stall_name, stall_seconds, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5]
lock = threading.Lock()
stalled = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def answer(self, with_body):
        name = self.path.rsplit("/", 1)[-1]
        path = os.path.join(folder, name)
        with lock, open(log_path, "a") as log:
            log.write(f"{self.command} {name} {self.headers.get('Range', '')}\n")
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        st = os.stat(path)
        size = st.st_size
        etag = '"%x-%x"' % (st.st_mtime_ns, size)
        modified = email.utils.formatdate(st.st_mtime, usegmt=True)
        start, status = 0, 200
        asked, if_range = self.headers.get("Range"), self.headers.get("If-Range")
        if asked and asked.startswith("bytes=") and asked.endswith("-") and if_range in (None, etag, modified):
            start, status = int(asked[6:-1]), 206
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.send_response(status)
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(size - start))
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        self.end_headers()
        if not with_body:
            return
        with open(path, "rb") as f:
            f.seek(start)
            data = f.read()
        with lock:
            stall = name == stall_name and not stalled
            if stall:
                stalled.append(name)
        if stall:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(stall_seconds)
            self.close_connection = True
            return
        self.wfile.write(data)


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
