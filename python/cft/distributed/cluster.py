"""The Ray runner of a batch, and the connection to a cluster that a solve on Ray shares."""

from __future__ import annotations

import socket
import tempfile
from collections.abc import Generator, Mapping, Sequence
from pathlib import Path
from typing import Any

from .._dist import DIST
from .task import Record, attempt, base_record

# ---------------------------------------------------------------------------------------
# Ray runner: one task per instance on an existing cluster. The driver ships each file's
# bytes, so the nodes need no shared file system.


def _ray_attempt(name: str, data: bytes, path: str, options: Mapping[str, Any]) -> Record:
    with tempfile.TemporaryDirectory(prefix="cft-batch-") as tmp:
        local = Path(tmp) / name
        local.write_bytes(data)
        record = attempt(local, options)
    record["path"] = path
    # An error names the file as the user gave it, not the task's temporary copy.
    if isinstance(record.get("error"), str):
        record["error"] = record["error"].replace(str(local), path)
    return record


def _first_line(err: Exception) -> str:
    lines = str(err).strip().splitlines()
    return lines[0] if lines else type(err).__name__


# How long a cluster's address may take to accept a connection before it is given up.
REACH_SECONDS = 5.0


class ClusterUnreachable(ConnectionError):
    """Nothing answers at a Ray cluster's address; the message names it and why."""


def _host_port(address: str) -> tuple[str, int] | None:
    """Returns the host and port of a ``HOST:PORT`` or ``ray://HOST:PORT`` address, None
    for ``auto``, ``local`` and anything else Ray resolves itself."""
    text = address.removeprefix("ray://")
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit():
        return None
    return host.strip("[]"), int(port)


def check_reachable(address: str, timeout: float = REACH_SECONDS) -> None:
    """Raises ClusterUnreachable when a ``HOST:PORT`` address takes no connection within
    `timeout` seconds. Ray itself retries such an address for minutes, deaf to Ctrl-C;
    this check fails in one line and Ctrl-C ends it at once."""
    target = _host_port(address)
    if target is None:
        return
    host, port = target
    try:
        with socket.create_connection((host, port), timeout=timeout):
            pass
    except TimeoutError:
        msg = f"cannot reach the Ray cluster at {address}: no answer within {timeout:g} s"
        raise ClusterUnreachable(msg) from None
    except socket.gaierror as err:
        msg = f"cannot reach the Ray cluster at {address}: unknown host {host} ({err.strerror})"
        raise ClusterUnreachable(msg) from None
    except OSError as err:
        reason = err.strerror or type(err).__name__
        msg = f"cannot reach the Ray cluster at {address}: {reason.lower()}"
        raise ClusterUnreachable(msg) from None


def connect_ray(address: str) -> tuple[Any, bool]:
    """Returns the ray module, connected to `address`, and whether this call connected it.

    ``local`` starts a Ray instance on this machine; ``auto`` finds a running one. A
    process already connected keeps its connection. ClusterUnreachable (a
    ConnectionError) when nothing takes a connection at a ``HOST:PORT`` address within
    :data:`REACH_SECONDS`.
    """
    try:
        import ray
    except ImportError:
        msg = f"--ray needs Ray: pip install ray (or pip install '{DIST}[ray]')"
        raise RuntimeError(msg) from None
    if ray.is_initialized():
        return ray, False
    import logging

    kwargs: dict[str, Any] = {"logging_level": logging.WARNING, "log_to_driver": False}
    if address == "local":
        kwargs["include_dashboard"] = False
    check_reachable(address)
    ray.init(address=address, **kwargs)
    return ray, True


def node_cpus(ray: Any) -> list[tuple[str, int]]:
    """Returns (node id, CPUs) of every live node of the cluster that has CPUs."""
    nodes = []
    for node in ray.nodes():
        cpus = int(node.get("Resources", {}).get("CPU", 0))
        if node.get("Alive") and cpus > 0:
            nodes.append((node["NodeID"], cpus))
    return nodes


def run_ray(
    paths: Sequence[Path], options: dict[str, Any], ray: Any
) -> Generator[Record, None, None]:
    """Yields the record of each instance as its Ray task ends."""
    nodes = node_cpus(ray)
    if not nodes:
        msg = "the Ray cluster has no node with CPUs"
        raise RuntimeError(msg)
    if options["threads"] is None:
        # A multi-threaded solve fills the smallest node, so that every node can take a
        # task; a single-threaded one takes a CPU.
        threads = min(cpus for _, cpus in nodes)
        options = {**options, "threads": threads}
    # A solve of one thread per CPU (threads 0) reserves the smallest node's CPUs.
    threads = options["threads"] or min(cpus for _, cpus in nodes)
    slots = max(1, sum(cpus for _, cpus in nodes) // threads)
    task = ray.remote(num_cpus=threads, max_retries=0)(_ray_attempt)
    pending = list(reversed(paths))
    running: dict[Any, Path] = {}
    try:
        while pending or running:
            # Two tasks per slot keep the cluster busy without reading every file at once.
            while pending and len(running) < 2 * slots:
                path = pending.pop()
                try:
                    data = path.read_bytes()
                except OSError as err:
                    record = base_record(path, options)
                    record["error"] = f"{type(err).__name__}: {err}"
                    yield record
                    continue
                running[task.remote(path.name, data, str(path), options)] = path
            if not running:
                continue
            ready, _ = ray.wait(list(running), num_returns=1)
            for ref in ready:
                path = running.pop(ref)
                try:
                    record = ray.get(ref)
                except ray.exceptions.RayTaskError as err:  # the task's own code raised
                    record = base_record(path, options)
                    record["error"] = f"Ray task failed: {type(err).__name__}: {err}"
                except ray.exceptions.RayError as err:  # its worker process or node died
                    record = base_record(path, options)
                    record["error"] = f"Ray task lost: {type(err).__name__}: {_first_line(err)}"
                    record["lost"] = True
                except Exception as err:  # anything else that kept the record from here
                    record = base_record(path, options)
                    record["error"] = f"Ray task failed: {type(err).__name__}: {err}"
                yield record
    finally:
        for ref in running:
            ray.cancel(ref, force=True)
