"""A real Docker Engine (Debian's dockerd) for the app tests and benchmarks: private socket, data
root and exec root, an image imported offline from busybox, and the version proxy in front of it
(the engine speaks an older API than the program asks for). The program reaches it through
DOCKER_HOST. Containers are created through the engine's API, many at a time."""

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


def unavailable():
    """Why the engine cannot run here, or None."""
    if os.geteuid() != 0:
        return "the engine tests need root"
    for path, package in (("/usr/sbin/dockerd", "docker.io"), ("/usr/bin/docker", "docker.io"),
                          ("/bin/busybox", "busybox-static")):
        if not os.access(path, os.X_OK):
            return f"{path} ({package}) is not installed"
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
        self.root = tempfile.mkdtemp(prefix="vda-", dir="/tmp")  # short: socket paths are limited
        self.socket = os.path.join(self.root, "docker.sock")
        self.proxy_socket = os.path.join(self.root, "proxy.sock")
        self._procs = []

    # ---- life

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
        with open(os.path.join(self.root, f"{name}.log"), "wb") as log:
            p = subprocess.Popen(cmd, stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        self._procs.append(p)
        return p

    def start(self):
        engine = self._spawn("dockerd", [
            "/usr/sbin/dockerd", "--iptables=false", "--ip6tables=false", "--bridge=none",
            "--storage-driver=vfs", f"--host=unix://{self.socket}",
            f"--data-root={self.root}/data", f"--exec-root={self.root}/exec", f"--pidfile={self.root}/docker.pid"])
        deadline = time.monotonic() + 90
        while subprocess.run(self.cli("version"), capture_output=True).returncode != 0:
            if engine.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"dockerd did not come up; see {self.root}/dockerd.log")
            time.sleep(0.2)
        self._import_image()
        self._spawn("proxy", ["/usr/bin/python3", PROXY, self.proxy_socket, self.socket, "1.41"])
        deadline = time.monotonic() + 10
        while not os.path.exists(self.proxy_socket):
            if time.monotonic() > deadline:
                raise AssertionError("the version proxy did not come up")
            time.sleep(0.05)

    def _import_image(self):
        rootfs = os.path.join(self.root, "rootfs")
        os.makedirs(os.path.join(rootfs, "bin"))
        shutil.copy("/bin/busybox", os.path.join(rootfs, "bin", "busybox"))
        for tool in ("sh", "sleep", "true"):
            os.symlink("busybox", os.path.join(rootfs, "bin", tool))
        small = os.path.join(self.root, "small")
        os.makedirs(small)
        with open(os.path.join(small, "README"), "w") as f:
            f.write("listed, never run\n")
        for tree, tag in ((rootfs, IMAGE), (small, SMALL_IMAGE)):
            tar = os.path.join(self.root, f"{tag.split(':')[0]}.tar")
            subprocess.run(["tar", "-C", tree, "-cf", tar, "."], check=True)
            subprocess.run(self.cli("import", tar, tag), check=True, capture_output=True)

    def close(self):
        for p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, 9)
                    p.wait()
        self._procs.clear()
        # The engine's own mounts, should any be left, before the tree goes.
        subprocess.run(["sh", "-c", f"grep -o ' {self.root}/[^ ]*' /proc/mounts | xargs -r -n1 umount -l"],
                       capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- use

    @property
    def docker_host(self):
        """DOCKER_HOST for the program: the proxy."""
        return f"unix://{self.proxy_socket}"

    def cli(self, *args):
        return ["/usr/bin/docker", "-H", f"unix://{self.socket}", *args]

    def docker(self, *args):
        return subprocess.run(self.cli(*args), check=True, capture_output=True, text=True).stdout.strip()

    def request(self, method, path, body=None):
        conn = _UnixConnection(self.socket)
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
