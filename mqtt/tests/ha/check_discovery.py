#!/usr/bin/python3
"""Runs `zelo-mqtt --print-discovery` against a zelo-sim account and validates what it prints.

Starts zelo-sim on a free port of 127.0.0.1 with the given fixture, reads the three environment
lines it prints, runs the bridge once per variant (default settings, --allow-snapshots, and another
base topic and discovery prefix) with that environment, and checks each output with
validate_discovery. Stops the simulator by its process id. Exit 1 on any failed check.
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import validate_discovery  # noqa: E402

VARIANTS = [
    ("default", [], "homeassistant"),
    ("snapshots", ["--allow-snapshots"], "homeassistant"),
    ("other-topics", ["--base-topic", "other", "--discovery-prefix", "ha"], "ha"),
]
START_SECONDS = 20
BRIDGE_SECONDS = 60


def start_simulator(binary, fixture):
    """The running simulator and the environment it printed."""
    sim = subprocess.Popen([binary, "--port", "0", "--tick-ms", "0", "--fixture", fixture],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    text = b""
    deadline = time.monotonic() + START_SECONDS
    while text.count(b"\n") < 3:
        ready, _, _ = select.select([sim.stdout], [], [], max(deadline - time.monotonic(), 0))
        chunk = os.read(sim.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            stop(sim)
            why = "it ended" if ready else f"in {START_SECONDS} s"
            raise RuntimeError(f"zelo-sim printed {len(text.splitlines())} of its 3 environment lines ({why})")
        text += chunk
    env = dict(line.partition("=")[::2] for line in text.decode().splitlines()[:3])
    return sim, env


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_bridge(binary, sim_env, extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELO_")}
    env.update(sim_env)
    try:
        done = subprocess.run([binary, "--print-discovery", *extra], env=env, capture_output=True, text=True,
                              timeout=BRIDGE_SECONDS)
    except subprocess.TimeoutExpired:
        return None, "", f"did not end within {BRIDGE_SECONDS} s"
    return done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", required=True, help="the zelo-sim binary")
    parser.add_argument("--bridge", required=True, help="the zelo-mqtt binary")
    parser.add_argument("--fixture", required=True, help="the account the simulator serves")
    parser.add_argument("--keep", help="a directory to write each variant's output to")
    args = parser.parse_args()

    sim, sim_env = start_simulator(args.sim, args.fixture)
    failed = False
    try:
        for name, extra, prefix in VARIANTS:
            print(f"== {name}: zelo-mqtt --print-discovery {' '.join(extra)}".rstrip())
            code, out, err = run_bridge(args.bridge, sim_env, extra)
            if args.keep:
                with open(os.path.join(args.keep, f"{name}.jsonl"), "w", encoding="utf-8") as file:
                    file.write(out)
            if code != 0:
                print(f"FAIL exit zelo-mqtt {'exited ' + str(code) if code is not None else 'hung'}: "
                      f"{err.strip()[:2000]}")
                failed = True
                continue
            report = validate_discovery.validate(out.splitlines(), prefix)
            if report.configs == 0:
                report.fail("count", prefix, "no discovery config was printed")
            for finding in report.findings:
                print(finding)
            fails = sum(f.severity == "FAIL" for f in report.findings)
            print(f"{report.configs} configs checked: {fails} failed checks, {len(report.findings) - fails} notes")
            failed = failed or report.failed
    finally:
        stop(sim)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
