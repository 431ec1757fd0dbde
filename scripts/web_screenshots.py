#!/usr/bin/env python3
# The screenshots of the web view in docs/: a server on the TNC emulator with
# 300 entries and two stations, photographed by headless chromium.  Run it
# in an empty scratch directory:  python3 /path/scripts/web_screenshots.py BUILD_DIR DOCS_DIR
import subprocess, socket, time, os, re, sys, random
B = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
OUT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "docs")
sim = subprocess.Popen([B + "/tncsim", "--call", "Q0EOC"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
dev = port = None
while dev is None or port is None:
    l = sim.stdout.readline()
    if l.startswith("tncsim: device "): dev = l.split()[-1]
    if l.startswith("tncsim: stations "): port = int(l.split(":")[-1])
open("VORNDATA.CFG", "w").write(f"SERIALPORT 1 {dev}\nATTACH EOC TYPE=DED BAUD=9600 PORT=1 USERS=4\nWEB 18090\nlabels=Name,First,Shelter,Status,Message\n")
srv = subprocess.Popen([B + "/vorndata", "--batch"], stdin=subprocess.PIPE, stdout=open("server.log", "w"), stderr=subprocess.STDOUT, text=True)
time.sleep(4)
random.seed(3)
names = ["SMITH","JONES","GARCIA","MILLER","DAVIS","LOPEZ","WILSON","TAYLOR","MOORE","CLARK","LEWIS","WALKER"]
shelters = ["HIGH SCHOOL","FIRE HALL","CHURCH ST","COMMUNITY CTR","LIBRARY"]
status = ["OK","OK","OK","INJURED","NEEDS MEDS","OK"]
firsts = ["ANNA","BEN","CARLA","DAVID","EMMA","FRANK","GINA","HUGO","IRIS","JACK"]
for i in range(300):
    srv.stdin.write(f"{random.choice(names)},{random.choice(firsts)},{random.choices(shelters,[5,3,2,4,1])[0]},{random.choice(status)},ARRIVED BY BUS\n")
srv.stdin.flush()
time.sleep(3)
socks = []
for call in ["Q1ABC", "Q2XYZ"]:
    s = socket.create_connection(("127.0.0.1", port)); s.sendall((call + "\r").encode()); socks.append(s)
time.sleep(2)
socks[0].sendall(b"MUELLER,OTTO,FIRE HALL,OK,CAME ON FOOT\r")
time.sleep(2)
for name, path in [("dashboard", "/"), ("summary", "/summary?f=3&sort=count")]:
    subprocess.run(["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--user-data-dir=" + os.getcwd() + "/profile",
                    "--window-size=1100,1000", f"--screenshot={OUT}/web-{name}.png", "http://127.0.0.1:18090" + path], timeout=60, capture_output=True)
srv.terminate(); sim.terminate(); srv.wait(10); sim.wait(10)
