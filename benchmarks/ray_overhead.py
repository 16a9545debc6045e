"""Overhead of one Ray task of `cft batch --ray`, on a tiny instance with time limit 0.

Solves a generated 20 x 60 instance the way a batch task does (`cluster._ray_attempt`:
the file's bytes shipped, written to a temporary folder, read and solved), in this
process and as Ray tasks one after another (submit, wait, fetch the record), taking
turns, then as Ray tasks all at once. The per-task overhead is the median Ray round
trip minus the median local call; the all-at-once figure is the wall time per task
when the cluster's CPUs share them. Run after `pip install .[ray]`, against a running
cluster or a new local one:

    python benchmarks/ray_overhead.py [--address auto|HOST:PORT|local] [--tasks N]
"""

from __future__ import annotations

import argparse
import statistics
import tempfile
import time
from pathlib import Path

from cft.distributed import cluster
from cft.distributed import task as batch_task
from cft.io.generate import random_instance, write_instance
from cft.solver.settings import Options


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="local")
    parser.add_argument("--tasks", type=int, default=40)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "scp-tiny.txt"
        write_instance(random_instance(20, 60, 0.1, seed=1), path, "SCP")
        data = path.read_bytes()
    options = batch_task.solve_options(Options({"time_limit": 0.0, "verbose": 0}), 1, None)

    ray, connected = cluster.connect_ray(args.address)
    try:
        task = ray.remote(num_cpus=1)(cluster._ray_attempt)
        ray.get(task.remote(path.name, data, str(path), options))  # starts the workers
        # Local calls and Ray round trips take turns, so that a drift of the machine's
        # speed touches both alike.
        local, one_by_one = [], []
        for _ in range(args.tasks):
            start = time.perf_counter()
            cluster._ray_attempt(path.name, data, str(path), options)
            local.append(time.perf_counter() - start)
            start = time.perf_counter()
            record = ray.get(task.remote(path.name, data, str(path), options))
            one_by_one.append(time.perf_counter() - start)
            assert record["error"] is None, record["error"]
        start = time.perf_counter()
        ray.get([task.remote(path.name, data, str(path), options) for _ in range(args.tasks)])
        together = (time.perf_counter() - start) / args.tasks
        cpus = sum(c for _, c in cluster.node_cpus(ray))
    finally:
        if connected:
            ray.shutdown()

    med_local, med_ray = statistics.median(local), statistics.median(one_by_one)
    print(f"tasks {args.tasks}, cluster CPUs {cpus}")
    print(f"local call (median)           {med_local * 1e3:8.2f} ms")
    print(
        f"Ray task round trip (median)  {med_ray * 1e3:8.2f} ms  (max {max(one_by_one) * 1e3:.2f})"
    )
    print(f"overhead per task             {(med_ray - med_local) * 1e3:8.2f} ms")
    print(f"all at once, wall per task    {together * 1e3:8.2f} ms")


if __name__ == "__main__":
    main()
