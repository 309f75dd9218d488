"""Work done for each copy of a class at once, in worker processes: as many as the cores this
process may use (PADLOCK_JOBS, kit.environment), each taking the next copy when it is done with
one.

Convention: each(work, items) returns [work(item) for item in items], in the items' order,
whatever the order the workers finished in; a worker is a fork of this process, so work may be
any function (a closure too) and reads what this process held when each began; only what work
returns (and what it tells, below) goes back, pickled. With one job, or one item, the work is
done here, one item after the other, as a serial run. A worker that raises stops the run: the
other workers are stopped and the error is raised here, as work had raised it.

A worker tells this process something as it goes (a copy tried, a line to show) with tell(note):
each(..., told=f) calls f(note) here, in the order that worker told them.

Stopping: a stop signal (Ctrl-C, SIGTERM, SIGHUP) raises KeyboardInterrupt in each worker as in
the kit's commands (kit.processes.stop_on_signals), which ends the worker's own children
(kit.processes.stop_children) and exits. When the run here ends early (a stop signal, an error,
a worker that died), each worker still running is sent SIGTERM, then SIGKILL if it has not ended
within STOP_SECONDS, and is reaped before each returns.
"""
import os
import pickle
import signal
import sys
import time
from multiprocessing.connection import Connection, Pipe, wait
from typing import Any, Callable, Sequence, TypeVar

from kit import processes
from kit.environment import build_jobs
from kit.errors import Refused
from kit.processes import STOP_SIGNALS, SignalsHeld, stop_children, stop_on_signals

Item = TypeVar("Item")
Result = TypeVar("Result")

STOP_SECONDS = 5.0
WORKER_STOPPED = 130  # a worker's exit code when a stop signal ended it

# How tell() reaches the caller of each: set in a worker, and around a serial run.
_teller: Callable[[Any], None] | None = None


def tell(note: Any) -> None:
    """Tells the caller of each (its told) something as the work goes; nothing outside each."""
    if _teller is not None:
        _teller(note)


class WorkerDied(Refused):
    """A worker ended without giving the result of the item it had (killed from outside, or out
    of memory)."""


class Worker:
    """One worker process, its pipe of items (indices) and its pipe of results."""

    def __init__(self, pid: int, items: Connection, results: Connection) -> None:
        self.pid, self.items, self.results = pid, items, results
        self.index: int | None = None  # the item it has, or None
        self.ended = False

    def give(self, index: int | None) -> None:
        """Gives the worker an item, or None to end."""
        self.index = index
        self.items.send(index)


def each(work: Callable[[Item], Result], items: Sequence[Item], jobs: int | None = None,
         done: Callable[[int], None] | None = None,
         told: Callable[[Any], None] | None = None) -> list[Result]:
    """[work(item) for item in items] in up to jobs worker processes (default: build_jobs());
    done(n) is called here as the n-th result comes, told(note) for what a worker tells."""
    at_once = min(build_jobs() if jobs is None else jobs, len(items))
    if at_once <= 1:
        return serially(work, items, done, told)
    workers: list[Worker] = []
    results: dict[int, Result] = {}
    finished = False
    try:
        for _ in range(at_once):
            start_worker(work, items, workers)
        waiting = list(range(len(items)))
        waiting.reverse()
        for worker in workers:
            worker.give(waiting.pop())
        while len(results) < len(items):
            busy: dict[Any, Worker] = {worker.results: worker for worker in workers
                                       if worker.index is not None}
            for ready in wait(list(busy)):
                worker = busy[ready]
                try:
                    kind, payload = worker.results.recv()
                except (EOFError, OSError, pickle.UnpicklingError):  # cut off mid-message too
                    raise WorkerDied("a worker (pid %d) ended without the result of item %d"
                                     % (worker.pid, worker.index or 0)) from None
                if kind == "told":
                    if told:
                        told(payload)
                    continue
                if kind == "raised":
                    raise payload
                assert worker.index is not None
                results[worker.index] = payload
                if done:
                    done(len(results))
                worker.give(waiting.pop() if waiting else None)
        finished = True
    finally:
        stop_workers(workers, finished)
    return [results[index] for index in range(len(items))]


def serially(work: Callable[[Item], Result], items: Sequence[Item],
             done: Callable[[int], None] | None,
             told: Callable[[Any], None] | None) -> list[Result]:
    """each's work done here, one item after the other."""
    global _teller
    before, _teller = _teller, told
    try:
        results = []
        for item in items:
            results.append(work(item))
            if done:
                done(len(results))
        return results
    finally:
        _teller = before


def start_worker(work: Callable[[Item], Result], items: Sequence[Item],
                 workers: list[Worker]) -> None:
    """Forks a worker and adds it to workers. The stop signals are held from before the fork
    until the worker is listed here (and, in the worker, until its own handlers are in place)."""
    items_out, items_in = Pipe(duplex=False)  # (reading end, writing end)
    results_out, results_in = Pipe(duplex=False)
    for stream in (sys.stdout, sys.stderr):  # nothing buffered here is written twice
        stream.flush()
    with SignalsHeld():
        pid = os.fork()
        if pid == 0:
            for other in workers:  # the ends of the other workers' pipes are this process's
                other.items.close()
                other.results.close()
            items_in.close()
            results_out.close()
            serve(work, items, items_out, results_in)  # never returns
        workers.append(Worker(pid, items_in, results_out))
        items_out.close()
        results_in.close()


def serve(work: Callable[[Item], Result], items: Sequence[Item], given: Connection,
          back: Connection) -> None:
    """A worker's life: the items given, one at a time, until None; then it exits."""
    global _teller
    code = 0
    try:
        processes.children.clear()  # the children listed are the parent's, not this worker's
        stop_on_signals()
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)

        def told(note: Any) -> None:
            back.send(("told", note))

        _teller = told
        while True:
            index = given.recv()
            if index is None:
                break
            try:
                result = work(items[index])
            except Exception as error:  # raised in the caller of each
                back.send(("raised", pickled_error(error)))
                break
            back.send(("done", result))
    except KeyboardInterrupt:
        code = WORKER_STOPPED
    except BaseException:
        code = 1
    finally:
        try:
            stop_children()
        finally:
            os._exit(code)


def pickled_error(error: Exception) -> Exception:
    """The error as it can go back to the caller: itself, or a RuntimeError saying it."""
    try:
        pickle.loads(pickle.dumps(error))
        return error
    except Exception:
        return RuntimeError("%s: %s" % (type(error).__name__, error))


def stop_workers(workers: list[Worker], finished: bool) -> None:
    """Ends the workers. When the run finished, each has been told to end (given None) and
    ends of itself; else every one is sent SIGTERM. Any still running after STOP_SECONDS is
    sent SIGKILL. Each is reaped."""
    with SignalsHeld():
        if not finished:
            for worker in workers:
                signal_worker(worker, signal.SIGTERM)
        deadline = time.monotonic() + STOP_SECONDS
        while not all(reap(worker) for worker in workers):
            if time.monotonic() > deadline:
                for worker in workers:
                    signal_worker(worker, signal.SIGKILL)
            time.sleep(0.005)
        for worker in workers:
            worker.items.close()
            worker.results.close()


def signal_worker(worker: Worker, number: int) -> None:
    if not worker.ended:
        try:
            os.kill(worker.pid, number)
        except ProcessLookupError:
            pass


def reap(worker: Worker) -> bool:
    """True when the worker has ended (and is reaped)."""
    if not worker.ended:
        try:
            worker.ended = os.waitpid(worker.pid, os.WNOHANG)[0] != 0
        except ChildProcessError:  # reaped already (kit.processes.stop_descendants)
            worker.ended = True
    return worker.ended
