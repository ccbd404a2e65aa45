# drive.py: what the test sessions' drivers (drive-gnome.py, drive-kde.py)
# share: the line protocol they serve and a hand's click on a spot.
import sys, time


def hand_click(move, click, x, y):
    """A hand comes to the spot, rests, and clicks: toolkits take a click
    only where the pointer has been seen to arrive."""
    move(x - 8, y - 6)
    time.sleep(0.25)
    move(x, y)
    time.sleep(0.3)
    click()


def serve(run):
    """Commands from stdin, one a line, each answered "ok" or "error WHY"."""
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip():
            try:
                run(line.split())
                print("ok", flush=True)
            except Exception as e:  # the answer says what went wrong
                print("error " + str(e).replace("\n", " "), flush=True)
