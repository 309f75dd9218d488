"""The copies' build folder: a run stopped at any moment leaves none of its files there. (Stops
while the copies build are tried end to end, with real signals, in tests/release; the moments
here are too short to hit with a signal every time.)"""
import os

import pytest

from kit import build


def stop_after(name):
    """An os.mkdir that makes the folder and then, for a folder called name, acts as a stop
    signal landing right after it."""
    real = os.mkdir

    def mkdir(path, *args, **kwargs):
        real(path, *args, **kwargs)
        if os.path.basename(path) == name:
            raise KeyboardInterrupt

    return mkdir


def test_a_stop_just_after_the_work_folder_is_made_leaves_nothing(tmp_path, monkeypatch):
    monkeypatch.setattr(build.os, "mkdir", stop_after(build.WORK_FOLDER))
    with pytest.raises(KeyboardInterrupt):
        with build.copies_built(["a"], [(1234, 4321, None)], [b"\0"], None, "i686",
                                str(tmp_path), progress=None, levels=32):
            pytest.fail("the copies were yielded")
    left = sorted(os.listdir(tmp_path))
    assert build.WORK_FOLDER not in left, left
    assert left == ["variants.lock"]  # the folder's lock, kept from run to run
