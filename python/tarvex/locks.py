"""Locks shared between processes, held by a ``with`` block."""

from __future__ import annotations

import errno
import time
from typing import Callable, Optional

from .errors import status_error

_CONFLICTS = (errno.EAGAIN, errno.EACCES)
_FIRST_PAUSE = 0.001
_LONGEST_PAUSE = 0.05


class Lock:
    """A lock taken on entry to a ``with`` block and released on exit.

    The engine never waits for a lock; this waits up to ``wait`` seconds,
    trying again with growing pauses (the interpreter lock is not held while
    it sleeps), and then raises :class:`LockConflictError`. Whole-file locks
    nest: a lock already held by this process is counted, not taken again.
    """

    def __init__(self, what: str, try_lock: Callable[[], int], unlock: Callable[[], None],
                 wait: float) -> None:
        self._what = what
        self._try_lock = try_lock
        self._unlock = unlock
        self._wait = wait
        self._held = False

    def acquire(self) -> None:
        """Takes the lock, waiting as the constructor says."""
        deadline = time.monotonic() + max(0.0, self._wait)
        pause = _FIRST_PAUSE
        while True:
            status = self._try_lock()
            if status == 0:
                self._held = True
                return
            if status not in _CONFLICTS:
                raise status_error(status, f"locking {self._what}")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise status_error(status, f"locking {self._what}: held by another process")
            time.sleep(min(pause, remaining))
            pause = min(pause * 2, _LONGEST_PAUSE)

    def release(self) -> None:
        """Releases the lock; the release of an exclusive lock writes the
        headers, so other processes see what this one wrote."""
        if self._held:
            self._held = False
            self._unlock()

    def __enter__(self) -> "Lock":
        self.acquire()
        return self

    def __exit__(self, *exc_info: object) -> Optional[bool]:
        self.release()
        return None
