"""A café's network in Linux network namespaces, for swarm tests and benchmarks (root only).

One namespace holds a bridge (the café's switch); the server and every PC have a namespace
of their own, joined to the bridge by a veth pair. Each end of every veth carries a token
bucket, so the server's link and each PC's link have a rate in both directions. Addresses
are in 10.77.0.0/22 and never leave these namespaces: the server is 10.77.0.1, the PCs
10.77.0.10 and up; multicast (local service discovery) is routed onto the link and flooded
by the bridge, unless the café is made without it.

A crowd (`crowd=300`) adds one more namespace, joined to the switch like a PC, whose link
holds that many addresses (10.77.1.1-250, 10.77.2.1-250, ...): one emulator process there
plays every one of those PCs (lab/pc_emulator.py), so hundreds of PCs cost no namespace
each.

    with Cafe(6, server_rate=32_000_000, pc_rate=16_000_000) as cafe:
        with cafe.inside(cafe.server_ns):
            ...   # sockets and threads made here belong to the server's namespace
        process = cafe.run_in(cafe.pc_ns(0), ["prog", "arg"])
        cafe.link_down(0); cafe.link_up(0)

Everything is removed again on leaving the block, also after an error or Ctrl-C.
"""

import contextlib
import ctypes
import os
import subprocess

_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)

SUBNET = "10.77.0"
# Every link's prefix: the server's /24 and the crowd's /24s share one network.
PREFIX = 22
# Crowd addresses fill these /24s, .1 to .250 of each (no .0 or .255, which a sweep of a
# /24 skips as its network and broadcast addresses).
_CROWD_BLOCKS = ("10.77.1", "10.77.2", "10.77.3")
_CROWD_PER_BLOCK = 250


def _run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def _setns(fd):
    if _libc.setns(fd, _CLONE_NEWNET) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, os.strerror(errno), "setns")


class Cafe:
    """`n_pcs` PCs and a server on one switch. Rates are bits per second in each direction
    (None: unshaped); `server_down_rate` defaults to `server_rate`. With `multicast` False the
    switch forwards no multicast, so local service discovery finds nothing. `crowd` addresses
    (up to 750) share one more namespace, `crowd_ns`, on an unshaped link; `n_pcs` may then
    be 0."""

    def __init__(self, n_pcs, server_rate=None, pc_rate=None, server_down_rate=None,
                 multicast=True, tag=None, crowd=0):
        if not 0 <= crowd <= len(_CROWD_BLOCKS) * _CROWD_PER_BLOCK:
            raise ValueError(f"a crowd of at most {len(_CROWD_BLOCKS) * _CROWD_PER_BLOCK} PCs")
        if not (1 if crowd == 0 else 0) <= n_pcs <= 200:
            raise ValueError("between 1 and 200 PCs (0 with a crowd)")
        self.n_pcs = n_pcs
        self.crowd = crowd
        self.server_rate = server_rate
        self.server_down_rate = server_down_rate or server_rate
        self.pc_rate = pc_rate
        self.multicast = multicast
        tag = tag or f"c{os.getpid()}"
        self.switch_ns = f"{tag}-sw"
        self.server_ns = f"{tag}-srv"
        self._pc_ns = [f"{tag}-pc{i}" for i in range(n_pcs)]
        self.crowd_ns = f"{tag}-crowd" if crowd else None
        self._made = []

    # --- names and addresses ----------------------------------------------------------

    def pc_ns(self, i):
        return self._pc_ns[i]

    def addr(self, who):
        """The address of "server" or of PC number `who`."""
        return f"{SUBNET}.1" if who == "server" else f"{SUBNET}.{10 + who}"

    @staticmethod
    def crowd_addr(i):
        """The address of the crowd's PC number `i`."""
        return f"{_CROWD_BLOCKS[i // _CROWD_PER_BLOCK]}.{1 + i % _CROWD_PER_BLOCK}"

    def crowd_subnets(self):
        """The /24s the crowd's addresses lie in (what a server sweeps to find them)."""
        blocks = (self.crowd + _CROWD_PER_BLOCK - 1) // _CROWD_PER_BLOCK
        return [f"{block}.0/24" for block in _CROWD_BLOCKS[:blocks]]

    @staticmethod
    def port_name(who):
        """The bridge's port (in the switch's namespace) of "server", "crowd" or PC `who`."""
        return who if who == "crowd" else "srv" if who == "server" else f"pc{who}"

    # --- set-up and removal -----------------------------------------------------------

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _add_ns(self, name):
        if os.path.exists(f"/run/netns/{name}"):  # left over from a run that was killed
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)
        _run("ip", "netns", "add", name)
        self._made.append(name)
        _run("ip", "-n", name, "link", "set", "lo", "up")

    def _build(self):
        self._add_ns(self.switch_ns)
        _run("ip", "-n", self.switch_ns, "link", "add", "br0", "type", "bridge",
             "mcast_snooping", "0", "forward_delay", "0")
        _run("ip", "-n", self.switch_ns, "link", "set", "br0", "up")
        self._attach("server", self.server_ns, self.server_rate, self.server_down_rate)
        for i, name in enumerate(self._pc_ns):
            self._attach(i, name, self.pc_rate, self.pc_rate)
        if self.crowd:
            self._attach("crowd", self.crowd_ns, None, None)
            # One "ip" for all the addresses: a few hundred runs of it would take seconds.
            batch = "".join(f"addr add {self.crowd_addr(i)}/{PREFIX} dev eth0\n"
                            for i in range(1, self.crowd))
            subprocess.run(["ip", "-n", self.crowd_ns, "-batch", "-"], input=batch.encode(),
                           check=True, stdout=subprocess.DEVNULL)

    def _attach(self, who, ns, up_rate, down_rate):
        self._add_ns(ns)
        port = self.port_name(who)
        _run("ip", "-n", self.switch_ns, "link", "add", port, "type", "veth",
             "peer", "name", "eth0", "netns", ns)
        _run("ip", "-n", self.switch_ns, "link", "set", port, "master", "br0", "up")
        address = self.crowd_addr(0) if who == "crowd" else self.addr(who)
        _run("ip", "-n", ns, "addr", "add", f"{address}/{PREFIX}", "dev", "eth0")
        _run("ip", "-n", ns, "link", "set", "eth0", "up")
        _run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0")
        if not self.multicast:  # the switch passes on no multicast to this port
            _run("ip", "netns", "exec", self.switch_ns, "bridge", "link", "set", "dev", port,
                 "mcast_flood", "off")
        # What leaves the host's side is its upload; what the switch's side sends, its download.
        self._shape(ns, "eth0", up_rate)
        self._shape(self.switch_ns, port, down_rate)

    @staticmethod
    def _shape(ns, device, rate):
        if not rate:
            return
        # A bucket of 4 ms at the rate (at least a few full frames) and a queue of 50 ms.
        burst = max(16 * 1514, rate // 8 // 250)
        _run("ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", device, "root", "tbf",
             "rate", f"{rate}bit", "burst", str(burst), "latency", "50ms")

    def close(self):
        """Removes every namespace made (their veths and the bridge go with them)."""
        while self._made:
            name = self._made.pop()
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)

    # --- using it ---------------------------------------------------------------------

    def run_in(self, ns, argv, **popen_args):
        """Starts a program inside a namespace (its process id is the program's own)."""
        return subprocess.Popen(["ip", "netns", "exec", ns, *argv], **popen_args)

    @contextlib.contextmanager
    def inside(self, ns):
        """Moves the calling thread into a namespace for the block. Sockets opened and threads
        started in the block stay in that namespace afterwards."""
        with open("/proc/thread-self/ns/net") as home, open(f"/run/netns/{ns}") as target:
            _setns(target.fileno())
            try:
                yield
            finally:
                _setns(home.fileno())

    def link_down(self, who):
        """Cuts the link of "server", "crowd" or PC `who` at the switch."""
        _run("ip", "-n", self.switch_ns, "link", "set", self.port_name(who), "down")

    def link_up(self, who):
        _run("ip", "-n", self.switch_ns, "link", "set", self.port_name(who), "up")

    def sent_to(self, who):
        """Bytes the switch sent to "server" or PC `who` (its download, headers included)."""
        return self._counter(who, "tx_bytes")

    def received_from(self, who):
        """Bytes the switch received from "server" or PC `who` (its upload)."""
        return self._counter(who, "rx_bytes")

    def _counter(self, who, name):
        out = subprocess.run(["ip", "netns", "exec", self.switch_ns, "cat",
                              f"/sys/class/net/{self.port_name(who)}/statistics/{name}"],
                             check=True, capture_output=True, text=True).stdout
        return int(out)
