import queue
import threading


def worker(q):
    while True:
        item = q.get()
        if item is None:
            break
        item()
        q.task_done()


def start(q):
    t = threading.Thread(target=worker, args=(q,), daemon=True)
    t.start()
    return t
