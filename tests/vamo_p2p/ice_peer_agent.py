"""A remote ICE agent for the tests (python3-aioice), driven line by line over stdin/stdout.

Out: "CRED <ufrag> <pwd>", one "CAND <sdp>" per local candidate, "END", later "CONNECTED" or
"FAILED <text>", and "DATA <text>" for every datagram received.
In: "CRED <ufrag> <pwd>", "CAND <sdp>", "END" (then it connects), "SEND <text>", "QUIT".
Argument 1: "controlling" or "controlled".
"""
import asyncio
import sys

import aioice


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main():
    conn = aioice.Connection(ice_controlling=sys.argv[1] == "controlling", use_ipv6=False)
    await conn.gather_candidates()
    say("CRED %s %s" % (conn.local_username, conn.local_password))
    for c in conn.local_candidates:
        say("CAND a=candidate:" + c.to_sdp())
    say("END")
    loop = asyncio.get_running_loop()
    connected = None

    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
        if not line or line == "QUIT":
            break
        word, _, rest = line.partition(" ")
        if word == "CRED":
            ufrag, pwd = rest.split(" ")
            conn.remote_username = ufrag
            conn.remote_password = pwd
        elif word == "CAND":
            await conn.add_remote_candidate(aioice.Candidate.from_sdp(rest.split(":", 1)[1]))
        elif word == "END" and connected is None:
            await conn.add_remote_candidate(None)

            async def connect():
                try:
                    await conn.connect()
                    say("CONNECTED")
                    while True:
                        data = await conn.recv()
                        say("DATA " + data.decode(errors="replace"))
                except Exception as e:  # reported to the test, which decides
                    say("FAILED %s" % e)

            connected = asyncio.ensure_future(connect())
        elif word == "SEND":
            await conn.send(rest.encode())
    if connected:
        connected.cancel()
    await conn.close()


asyncio.run(main())
