#!/usr/bin/env python3
"""One request to a running OBS through obs-websocket (protocol 5), for scripts/smoke-obs.

    smoke-obs-client.py PORT kinds              prints the input kinds, one a line
    smoke-obs-client.py PORT shot SOURCE FILE   writes a PNG screenshot of SOURCE
    smoke-obs-client.py PORT items SCENE        prints SCENE's items from the top of its
                                                list down, "NAME<TAB>KIND" a line
    smoke-obs-client.py PORT scene SCENE        makes SCENE the current (program) scene
    smoke-obs-client.py PORT current            prints the current (program) scene's name

The password comes from QL_PASSWORD. Connects to 127.0.0.1 only; retries the
connection, and a request OBS is not ready for, for up to 30 s each (the
server starts, and answers, once OBS has loaded).
"""
import base64
import hashlib
import json
import os
import sys
import time

import websocket  # python3-websocket


def connect(port, password):
    deadline = time.monotonic() + 30
    while True:
        try:
            ws = websocket.create_connection(
                f"ws://127.0.0.1:{port}", timeout=20, subprotocols=["obswebsocket.json"])
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.3)
    hello = json.loads(ws.recv())
    identify = {"rpcVersion": 1, "eventSubscriptions": 0}
    auth = hello["d"].get("authentication")
    if auth:
        secret = base64.b64encode(
            hashlib.sha256((password + auth["salt"]).encode()).digest()).decode()
        identify["authentication"] = base64.b64encode(
            hashlib.sha256((secret + auth["challenge"]).encode()).digest()).decode()
    ws.send(json.dumps({"op": 1, "d": identify}))
    identified = json.loads(ws.recv())
    if identified.get("op") != 2:
        raise RuntimeError(f"not identified: {identified}")
    return ws


NOT_READY = 207  # OBS still loading


def request(ws, kind, data):
    deadline = time.monotonic() + 30
    while True:
        ws.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": kind,
                                           "requestData": data}}))
        while True:
            message = json.loads(ws.recv())
            if message.get("op") == 7 and message["d"].get("requestId") == kind:
                break
        status = message["d"]["requestStatus"]
        if status.get("result"):
            return message["d"].get("responseData", {})
        if status.get("code") != NOT_READY or time.monotonic() > deadline:
            raise RuntimeError(f"{kind} failed: {status}")
        time.sleep(0.3)


def main():
    port, command = int(sys.argv[1]), sys.argv[2]
    ws = connect(port, os.environ.get("QL_PASSWORD", ""))
    try:
        if command == "kinds":
            for kind in request(ws, "GetInputKindList", {"unversioned": True})["inputKinds"]:
                print(kind)
        elif command == "shot":
            image = request(ws, "GetSourceScreenshot",
                            {"sourceName": sys.argv[3], "imageFormat": "png"})["imageData"]
            with open(sys.argv[4], "wb") as f:
                f.write(base64.b64decode(image.split(",", 1)[1]))
        elif command == "items":
            items = request(ws, "GetSceneItemList", {"sceneName": sys.argv[3]})["sceneItems"]
            for item in sorted(items, key=lambda i: -i["sceneItemIndex"]):
                print(f"{item['sourceName']}\t{item.get('inputKind') or ''}")
        elif command == "current":
            print(request(ws, "GetCurrentProgramScene", {})["currentProgramSceneName"])
        elif command == "scene":
            request(ws, "SetCurrentProgramScene", {"sceneName": sys.argv[3]})
        else:
            raise SystemExit(f"unknown command {command}")
    finally:
        ws.close()


if __name__ == "__main__":
    main()
