"""Prints, one hexadecimal line each, the packets an outside MQTT 3.1 client sends to a small
broker of this script's own on loopback: CONNECT (with and without credentials), SUBSCRIBE,
QoS 1 PUBLISH, UNSUBSCRIBE, PINGREQ, DISCONNECT."""
import socket
import sys
import threading
import time

import paho.mqtt.client as mqtt

ANSWERS = {0x10: b"\x20\x02\x00\x00", 0x82: b"\x90\x03{id}\x00", 0x32: b"\x40\x02{id}", 0xA2: b"\xb0\x02{id}"}


def read_packet(conn):
    head = conn.recv(1)
    if not head:
        return None
    length, shift, raw = 0, 0, b""
    while True:
        b = conn.recv(1)
        raw += b
        length |= (b[0] & 0x7F) << shift
        shift += 7
        if not b[0] & 0x80:
            break
    body = b""
    while len(body) < length:
        body += conn.recv(length - len(body))
    return head + raw + body


def broker(srv, out, count):
    conn, _ = srv.accept()
    for _ in range(count):
        pkt = read_packet(conn)
        if pkt is None:
            break
        out.append(pkt)
        answer = ANSWERS.get(pkt[0])
        if answer and pkt[0] != 0xE0:
            pid = pkt[2:4] if pkt[0] != 0x32 else pkt[5 + pkt[3]:7 + pkt[3]]
            try:
                conn.sendall(answer.replace(b"{id}", pid))
            except OSError:
                break
    conn.close()


def session(user, actions):
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    got = []
    t = threading.Thread(target=broker, args=(srv, got, 1 + len(actions)))
    t.start()
    c = mqtt.Client(client_id="emqtt", clean_session=True, protocol=mqtt.MQTTv31)
    if user:
        c.username_pw_set(*user)
    c.connect("127.0.0.1", srv.getsockname()[1], keepalive=60)
    c.loop_start()
    for act in actions:  # one at a time, each after the answer to the one before
        time.sleep(0.3)
        act(c)
    t.join(10)
    c.loop_stop()
    srv.close()
    return got


def main():
    pkts = session(None, [lambda c: c.subscribe("a/b", 0), lambda c: c.publish("t", b"hi", qos=1),
                          lambda c: c.unsubscribe("a/b"), lambda c: c._send_pingreq(),
                          lambda c: c.disconnect()])
    pkts += session(("user", "pw"), [lambda c: c.disconnect()])
    for p in pkts:
        sys.stdout.write(p.hex() + "\n")


main()
