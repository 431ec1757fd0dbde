#!/usr/bin/env python3
"""agw_term.py - a radio user's terminal on a soundcard modem's AGW port.

For drills without radios: registers MYCALL on the modem, connects over the
air to the server's call, sends every line typed (with CR) and prints what
comes back.  The end of input (Ctrl-D) disconnects; so does the server's
BYE from its side.

    python3 scripts/agw_term.py [--host 127.0.0.1] [--port 8000] MYCALL SERVERCALL
"""
import argparse
import socket
import struct
import sys
import threading

HEADER = '<B3xcxBx10s10sI4x'  # 36 bytes, little-endian
MAX_DATA = 4096


def frame(kind, call_from='', call_to='', data=b'', pid=0):
    return struct.pack(HEADER, 0, kind.encode(), pid, call_from.encode()[:9].ljust(10, b'\0'),
                       call_to.encode()[:9].ljust(10, b'\0'), len(data)) + data


def read_exactly(sock, n):
    b = b''
    while len(b) < n:
        d = sock.recv(n - len(b))
        if not d:
            raise EOFError
        b += d
    return b


def main():
    ap = argparse.ArgumentParser(description='A radio user on an AGW port.')
    ap.add_argument('--host', default='127.0.0.1')
    ap.add_argument('--port', type=int, default=8000)
    ap.add_argument('mycall')
    ap.add_argument('server')
    args = ap.parse_args()
    me, server = args.mycall.upper(), args.server.upper()

    sock = socket.create_connection((args.host, args.port), timeout=10)
    sock.settimeout(None)
    up = threading.Event()
    down = threading.Event()

    def reader():
        try:
            while True:
                _, kind, _, cf, ct, n = struct.unpack(HEADER, read_exactly(sock, 36))
                if n > MAX_DATA:
                    print('*** garbage from the modem', flush=True)
                    break
                data = read_exactly(sock, n) if n else b''
                kind = kind.decode('latin-1')
                if kind == 'X' and data != b'\x01':
                    print('*** the modem refused to register %s' % me, flush=True)
                    break
                if kind == 'C':
                    print('*** CONNECTED to %s' % server, flush=True)
                    up.set()
                elif kind == 'D':
                    sys.stdout.write(data.decode('cp437').replace('\r', '\n'))
                    sys.stdout.flush()
                elif kind == 'd':
                    print('\n*** DISCONNECTED', flush=True)
                    break
        except (EOFError, OSError):
            print('*** the modem closed the connection', flush=True)
        down.set()
        up.set()

    threading.Thread(target=reader, daemon=True).start()
    sock.sendall(frame('X', me))
    sock.sendall(frame('C', me, server))
    up.wait(60)
    if down.is_set() or not up.is_set():
        if not down.is_set():
            print('*** no answer from %s' % server)
        return 1
    for line in sys.stdin:
        if down.is_set():
            break
        data = line.rstrip('\n').encode('cp437', 'replace') + b'\r'
        sock.sendall(frame('D', me, server, data, 0xF0))
    if not down.is_set():
        sock.sendall(frame('d', me, server))
        down.wait(30)
    return 0


if __name__ == '__main__':
    sys.exit(main())
