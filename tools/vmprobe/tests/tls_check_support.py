"""What the outside checks of the TLS clients share: a self-signed
"localhost" certificate made by openssl, a TLS server on 127.0.0.1 that
records one request per connection, and a reply with a length."""
import os
import re
import socket
import ssl
import subprocess
import sys
import threading


def localhost_tls(openssl, work):
    """Makes key.pem and cert.pem in `work` and answers (server context,
    certificate path); a failed openssl run ends the check with 1."""
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    made = subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                          capture_output=True)
    if made.returncode != 0:
        print("FAIL: openssl made no certificate: " + made.stderr.decode()[-300:])
        sys.exit(1)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    return tls, cert

class Server:
    """A TLS server on 127.0.0.1 that reads one request per connection and
    sends `reply`; `records` keeps each connection's request (None: the
    handshake or the read failed)."""

    def __init__(self, tls, reply):
        self.tls = tls
        self.reply = reply
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.records = []
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.serve(conn)

    def serve(self, conn):
        # Kept before the reply goes out: once the probe has its reply it
        # may end before this thread runs on.
        record = None
        try:
            conn.settimeout(10)
            conn = self.tls.wrap_socket(conn, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(65536)
                if not piece:
                    break
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
            length = int(m.group(1)) if m else 0
            while len(body) < length:
                piece = conn.recv(65536)
                if not piece:
                    break
                body += piece
            record = {"head": head, "body": body}
            with self.lock:
                self.records.append(record)
            conn.sendall(self.reply)
        except (OSError, ssl.SSLError):
            if record is None:
                with self.lock:
                    self.records.append(None)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def requests(self):
        with self.lock:
            return [r for r in self.records if r and r["head"]]

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def reply(body, status=200):
    return b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n\r\n%s" % (status, len(body), body)
