"""A real Docker Engine for the app tests: Debian's dockerd as root with a private socket, data
root and exec root, a busybox image imported offline, and the version proxy in front of it (the
engine speaks an older API than the program's fixed prefix). The program reaches it through
DOCKER_HOST. Containers can also be created through the engine's API, many at a time."""

import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
PROXY = os.path.join(HERE, "..", "fixtures", "docker", "version_proxy.py")
IMAGE = "vindle-bb:1"
# An image of one small file, for containers that are only listed: with the vfs storage driver each
# container holds a full copy of its image, and busybox's would take gigabytes over thousands.
SMALL_IMAGE = "vindle-small:1"
API = "/v1.41"
PYTHON = "/usr/bin/python3"


def unavailable():
    """Why the engine cannot run here, or None."""
    if os.geteuid() != 0:
        return "the engine needs root"
    for path, what in (("/usr/sbin/dockerd", "dockerd (docker.io)"), ("/usr/bin/docker", "the docker client"),
                       ("/bin/busybox", "busybox-static")):
        if not os.access(path, os.X_OK):
            return f"{what} is not installed"
    return None


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout=60):
        super().__init__("localhost", timeout=timeout)
        self._path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self._path)


class Engine:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vae-", dir="/tmp")  # short: socket paths are limited
        self.engine_socket = os.path.join(self.root, "docker.sock")
        self.socket = os.path.join(self.root, "proxy.sock")
        self._procs = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _spawn(self, name, cmd):
        log = open(os.path.join(self.root, f"{name}.log"), "wb")
        p = subprocess.Popen(cmd, stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()
        self._procs.append(p)
        return p

    def start(self):
        engine = self._spawn("dockerd", [
            "/usr/sbin/dockerd", "--iptables=false", "--ip6tables=false", "--bridge=none", "--storage-driver=vfs",
            f"--host=unix://{self.engine_socket}", f"--data-root={self.root}/data", f"--exec-root={self.root}/exec",
            f"--pidfile={self.root}/docker.pid"])
        deadline = time.monotonic() + 90
        while subprocess.run(self._cli(self.engine_socket) + ["version"], capture_output=True).returncode != 0:
            if engine.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"dockerd did not come up; see {self.root}/dockerd.log")
            time.sleep(0.2)
        rootfs = os.path.join(self.root, "rootfs")
        os.makedirs(os.path.join(rootfs, "bin"))
        shutil.copy("/bin/busybox", os.path.join(rootfs, "bin", "busybox"))
        for tool in ("sh", "echo", "sleep", "cat", "seq", "true", "yes", "head"):
            os.symlink("busybox", os.path.join(rootfs, "bin", tool))
        small = os.path.join(self.root, "small")
        os.makedirs(small)
        with open(os.path.join(small, "README"), "w") as f:
            f.write("listed, never run\n")
        for tree, tag in ((rootfs, IMAGE), (small, SMALL_IMAGE)):
            tar = os.path.join(self.root, f"{os.path.basename(tree)}.tar")
            subprocess.run(["tar", "-C", tree, "-cf", tar, "."], check=True)
            subprocess.run(self._cli(self.engine_socket) + ["import", tar, tag], check=True, capture_output=True)
        self._spawn("proxy", [PYTHON, PROXY, self.socket, self.engine_socket, "1.41"])
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            if time.monotonic() > deadline:
                raise AssertionError("the version proxy did not start")
            time.sleep(0.05)

    @staticmethod
    def _cli(socket):
        return ["/usr/bin/docker", "-H", f"unix://{socket}"]

    def cli(self):
        """The docker client, through the same proxy as the program."""
        return self._cli(self.socket)

    def docker(self, *args):
        r = subprocess.run(self._cli(self.engine_socket) + list(args), capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError(f"docker {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip()

    def open_sockets(self):
        """The sockets the engine itself holds now: its clients' connections among them."""
        pid = self._procs[0].pid
        n = 0
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                n += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
            except OSError:
                pass
        return n

    def env(self):
        return {"DOCKER_HOST": f"unix://{self.socket}"}

    def request(self, method, path, body=None):
        """One call of the engine's API (not through the proxy); the decoded JSON answer."""
        conn = _UnixConnection(self.engine_socket)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            conn.request(method, API + path, body=None if body is None else json.dumps(body), headers=headers)
            reply = conn.getresponse()
            data = reply.read()
            if reply.status >= 300:
                raise AssertionError(f"{method} {path}: {reply.status} {data[:200]!r}")
            return json.loads(data) if data else None
        finally:
            conn.close()

    def create(self, names, labels=None, image=IMAGE, workers=16):
        """Creates stopped containers, in parallel; their ids in order."""
        def one(name):
            body = {"Image": image, "Cmd": ["sleep", "600"], "Labels": labels or {}}
            return self.request("POST", f"/containers/create?name={name}", body)["Id"]
        with ThreadPoolExecutor(workers) as pool:
            return list(pool.map(one, names))

    def state(self, name):
        """The container's state, or None when there is no such container."""
        try:
            return self.request("GET", f"/containers/{name}/json")["State"]["Status"]
        except AssertionError as e:
            if ": 404 " in str(e):
                return None
            raise

    def close(self):
        # Running containers are ended first; the rest go with the data root.
        try:
            ids = subprocess.run(self._cli(self.engine_socket) + ["ps", "-q"], capture_output=True, text=True,
                                 timeout=60).stdout.split()
            if ids:
                subprocess.run(self._cli(self.engine_socket) + ["rm", "-f", *ids], capture_output=True, timeout=120)
        except (OSError, subprocess.SubprocessError):
            pass
        for p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, 9)
                    p.wait()
        self._procs.clear()
        shutil.rmtree(self.root, ignore_errors=True)
