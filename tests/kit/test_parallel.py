"""kit.parallel: each copy's work in worker processes, the results in the copies' order, errors
raised as the work raised them, and no worker or child of one left when a run ends or is
stopped."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import kit
from kit import parallel
from kit.errors import Refused

ROOT = os.path.dirname(os.path.dirname(kit.__file__))


def slow_square(n):
    time.sleep(0.002 * (n % 5))  # finished out of order
    return n * n, os.getpid()


@pytest.mark.parametrize("jobs, items", [(1, 20), (4, 20), (4, 3), (8, 1), (3, 0)])
def test_the_results_come_in_the_items_order_from_up_to_jobs_processes(jobs, items):
    counted = []
    found = parallel.each(slow_square, range(items), jobs, done=counted.append)
    assert [square for square, _ in found] == [n * n for n in range(items)]
    assert counted == list(range(1, items + 1))
    workers = {pid for _, pid in found}
    if jobs == 1 or items <= 1:
        assert workers <= {os.getpid()}  # done here, one after the other
    else:
        assert os.getpid() not in workers and 1 < len(workers) <= min(jobs, items)


def test_jobs_default_to_padlock_jobs(monkeypatch):
    monkeypatch.setenv("PADLOCK_JOBS", "1")
    assert {pid for _, pid in parallel.each(slow_square, range(6))} == {os.getpid()}
    monkeypatch.setenv("PADLOCK_JOBS", "3")
    assert len({pid for _, pid in parallel.each(slow_square, range(30))} - {os.getpid()}) > 1


def test_a_closure_reads_what_the_caller_held():
    table = {n: "copy %d" % n for n in range(10)}
    assert parallel.each(lambda n: table[n].upper(), range(10), 3) == [
        "COPY %d" % n for n in range(10)]


@pytest.mark.parametrize("jobs", [1, 3])
def test_what_a_worker_tells_reaches_the_caller_in_its_order(jobs):
    def work(n):
        for k in range(3):
            parallel.tell((n, k))
        return n

    notes = []
    assert parallel.each(work, range(6), jobs, told=notes.append) == list(range(6))
    assert sorted(notes) == [(n, k) for n in range(6) for k in range(3)]
    for n in range(6):
        assert [k for m, k in notes if m == n] == [0, 1, 2]
    parallel.tell("outside each: heard by none")


def failing(n):
    if n == 7:
        raise Refused("copy 7 cannot be read")
    if n == 9:
        raise OSError(28, "No space left on device", "/out/padlock-09.exe")
    return n


@pytest.mark.parametrize("jobs, items, error, said", [
    (1, range(8), Refused, "copy 7 cannot be read"),
    (4, range(8), Refused, "copy 7 cannot be read"),
    (4, range(9, 10), OSError, "No space left on device"),
    (2, [9, 9], OSError, "No space left on device"),
])
def test_an_error_in_a_worker_is_raised_as_it_was_and_stops_the_others(jobs, items, error,
                                                                        said):
    before = children()
    with pytest.raises(error, match=said) as raised:
        parallel.each(failing, items, jobs)
    if error is OSError:
        assert raised.value.filename == "/out/padlock-09.exe"
    assert children() == before


def test_a_worker_that_dies_is_an_error_not_a_hang():
    def work(n):
        if n == 2:
            os._exit(9)
        return n

    with pytest.raises(parallel.WorkerDied, match="item 2"):
        parallel.each(work, range(5), 2)
    assert children() == set()


def children():
    """The live processes whose parent is this one."""
    from kit.processes import live_processes
    return {pid for pid, (parent, _) in live_processes().items() if parent == os.getpid()}


# A run of each whose workers each start a child (as objdump and Wine are started, in a session
# of its own) that would outlive them; it prints the children's pids, then waits to be stopped.
# It leaves the stopping to each alone (no stop_children of its own).
STOPPED_RUN = textwrap.dedent("""
    import os, sys, time
    from kit import parallel, processes
    processes.stop_on_signals()
    def work(n):
        child = processes.spawn(["sleep", "300"])
        os.write(1, b"%d\\n" % child.pid)  # one write: the workers' lines never mix
        time.sleep(300)
    try:
        parallel.each(work, range(3), 3)
    except KeyboardInterrupt:
        print("stopped", flush=True)
        sys.exit(130)
""")


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_a_stop_signal_ends_every_worker_and_their_children(number):
    run = subprocess.Popen([sys.executable, "-c", STOPPED_RUN], cwd=ROOT,
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        started = [int(run.stdout.readline()) for _ in range(3)]  # every worker is at work
        workers = {pid for pid, (parent, _) in live() if parent == run.pid}
        assert len(workers) == 3
        os.kill(run.pid, number)
        assert run.stdout.readline().strip() == "stopped"
        assert run.wait(timeout=30) == 130
        assert gone(started + sorted(workers))
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()


def live():
    from kit.processes import live_processes
    return live_processes().items()


def gone(pids, seconds=10.0):
    """True once none of the pids is a live process (waited for at most seconds)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        alive = dict(live())
        if not any(pid in alive for pid in pids):
            return True
        time.sleep(0.02)
    return False
