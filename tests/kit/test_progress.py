"""What a long run tells as it goes (kit.progress): on a terminal a status line rewritten in
place with n of N and the time left; elsewhere a line when a stage begins and when it ends."""
import io

import pytest

from kit.progress import Progress, duration, time_left


class Stream(io.StringIO):
    def __init__(self, terminal):
        super().__init__()
        self.terminal = terminal

    def isatty(self):
        return self.terminal


class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def run_stage(terminal):
    stream, clock = Stream(terminal), Clock()
    progress = Progress("variants", stream, clock)
    progress.stage("building 4 copies", 4)
    for done in range(1, 5):
        clock.now += 10
        progress.count(done)
    progress.stage("reading the answer key")
    clock.now += 3
    progress.end()
    return stream.getvalue()


def test_not_on_a_terminal_a_line_per_stage_begun_and_ended():
    assert run_stage(False).splitlines() == [
        "variants: building 4 copies (4)",
        "variants: building 4 copies: done (4 of 4, 40 s)",
        "variants: reading the answer key",
        "variants: reading the answer key: done (3 s)",
    ]


def test_on_a_terminal_n_of_n_and_the_time_left_in_place():
    text = run_stage(True)
    assert "\r\033[K  1 of 4, about 30 s left" in text
    assert "\r\033[K  3 of 4, about 10 s left" in text
    assert "\r\033[K  4 of 4" in text
    # The status line is cleared before the next line: no line starts with the count.
    assert [line for line in text.split("\n") if line.endswith("left")] == []
    assert "variants: building 4 copies: done (4 of 4, 40 s)\n" in text


def test_on_a_terminal_the_status_is_redrawn_a_few_times_a_second_at_most():
    stream, clock = Stream(True), Clock()
    progress = Progress("verify", stream, clock)
    progress.stage("trying the copies", 1000)
    for done in range(1, 1000):
        clock.now += 0.001
        progress.count(done)
    assert stream.getvalue().count("\r") <= 5
    progress.count(1000)  # the last one is always shown
    assert "1000 of 1000" in stream.getvalue()


def test_abandon_clears_the_status_and_says_nothing():
    stream = Stream(True)
    progress = Progress("verify", stream, Clock())
    progress.stage("trying the copies", 2)
    progress.count(2)
    progress.abandon()
    progress.end()
    assert stream.getvalue().endswith("2 of 2\r\033[K")


@pytest.mark.parametrize("seconds, text", [
    (0, "0 s"), (44.6, "45 s"), (59.4, "59 s"), (60, "1 min 00 s"), (200, "3 min 20 s"),
    (3599, "59 min 59 s"), (3600, "1 h 00 min"), (3900, "1 h 05 min"), (90000, "25 h 00 min"),
])
def test_duration(seconds, text):
    assert duration(seconds) == text


@pytest.mark.parametrize("done, total, elapsed, left", [
    (0, 10, 5.0, None), (1, 10, 5.0, 45.0), (5, 10, 50.0, 50.0), (10, 10, 80.0, 0.0),
])
def test_time_left(done, total, elapsed, left):
    assert time_left(done, total, elapsed) == left
