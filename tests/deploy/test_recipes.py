# SPDX-License-Identifier: MIT
"""Each recipe's set-up commands, as its README lists them, run in order on
a fresh system: a mount and network namespace of the test's own in which
/etc is a copy of the machine's, and /usr/local (Debian 12's folders, no
libexec), /srv and /run are empty but for what a booted Debian has there.
Commands of the package manager and of systemd are left out (the packages
are installed; there is no init to ask): the test starts the servers
itself.  talapply stands in /usr/local/bin, as after `make install`, and
the wrappers are told so at their top, as the README says.  Then a caller
gets the form: over telnet through inetd with the /etc/inetd.conf the
steps wrote, and through the SSH recipe's account by runuser -l."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import deploy_common as common
from deploy_common import e2e, peers

# What Debian 12 has in /usr/local before anything is installed there.
FRESH_USR_LOCAL = ["bin", "etc", "games", "include", "lib", "man", "sbin", "share", "src"]
# What a booted Debian has in /run that the steps and servers rely on.
FRESH_RUN = ["sshd", "lock"]
# Commands a recipe runs that the test's system cannot: the package manager
# and the init system.
LEFT_OUT = ("apt-get ", "systemctl ")
READY = "recipe done"


def setup_commands(readme):
    """The commands of the README's set-up block (the indented block after
    the line beginning "Set-up"), continuation lines joined, comments left
    out."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"^Set-up[^\n]*\n\n((?:    [^\n]*\n)+)", text, re.M)
    if block is None:
        raise RuntimeError(f"{readme} has no set-up block")
    commands = []
    for line in block.group(1).replace("\\\n", " ").splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            commands.append(line)
    return commands


def runnable(command):
    """The command without the parts the test's system cannot run."""
    parts = [p.strip() for p in command.split("&&")]
    return " && ".join(p for p in parts if not p.startswith(LEFT_OUT))


class FreshSystem:
    """A namespace that looks like a fresh Debian 12 to the commands run in
    it, kept by a process of its own until close()."""

    def __init__(self, recipe):
        self.dir = tempfile.mkdtemp(prefix="talapply-fresh-")
        os.chmod(self.dir, 0o755)
        self.proc = None
        try:
            self._prepare(recipe)
        except BaseException:
            self.close()
            raise

    def _prepare(self, recipe):
        etc = os.path.join(self.dir, "etc")
        subprocess.run(["cp", "-a", "/etc", etc], check=True, timeout=peers.TIMEOUT)
        for name, folders in (("usr-local", FRESH_USR_LOCAL), ("srv", []), ("run", FRESH_RUN)):
            for folder in [""] + folders:
                os.makedirs(os.path.join(self.dir, name, folder), mode=0o755, exist_ok=True)
        shutil.copy(e2e.talapply(), os.path.join(self.dir, "usr-local", "bin", "talapply"))
        # The recipes as the package ships them, talapply's path set as the
        # README says for a `make install`.
        deploy = os.path.join(self.dir, "deploy")
        shutil.copytree(peers.DEPLOY, deploy)
        for wrapper in ("ssh/talapply-ssh", "telnet/talapply-telnet"):
            peers.recipe_wrapper(wrapper, os.path.join(deploy, wrapper), {"TALAPPLY": "/usr/local/bin/talapply"})
        steps = "\n".join(f"echo {shlex.quote('$ ' + c)}\n{runnable(c)} || exit 1"
                          for c in setup_commands(os.path.join(deploy, recipe, "README.md")) if runnable(c))
        script = (f"mount --bind {self.dir}/etc /etc && mount --bind {self.dir}/usr-local /usr/local && "
                  f"mount --bind {self.dir}/srv /srv && mount --bind {self.dir}/run /run && "
                  f"ip link set lo up && cd {deploy}/{recipe} || exit 1\n{steps}\n"
                  f"echo {READY}\nexec sleep 600\n")
        self.log_path = os.path.join(self.dir, "steps.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([peers.need("unshare"), "--mount", "--net", "--propagation", "private",
                                          "--", "/bin/sh", "-c", script], stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        peers.wait_until(lambda: self.proc.poll() is not None or READY in peers.read_text(self.log_path),
                         timeout=60, what="the recipe's steps")
        if self.proc.poll() is not None:
            raise AssertionError(f"a step of deploy/{recipe} failed on a fresh system:\n"
                                 + peers.read_text(self.log_path))

    def run(self, command):
        """The command line that runs command in the fresh system."""
        return [peers.need("nsenter"), "-t", str(self.proc.pid), "-m", "-n", "--", *command]

    def close(self):
        peers.kill_tree(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Recipes(unittest.TestCase):

    def setUp(self):
        common.need_root(self)

    def fresh(self, recipe):
        system = FreshSystem(recipe)
        self.addCleanup(system.close)
        return system

    def test_telnet_steps_then_a_call(self):
        system = self.fresh("telnet")
        inetd = subprocess.Popen(system.run([peers.INETD, "-d", "/etc/inetd.conf"]), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(peers.kill_tree, inetd)
        listening = system.run(["sh", "-c", "ss -Htln | grep -q ':23 '"])
        peers.wait_until(lambda: subprocess.run(listening, timeout=peers.TIMEOUT).returncode == 0,
                         what="inetd on port 23")
        pane = common.open_pane(self, system.run([peers.need("telnet"), "-8", "127.0.0.1"]))
        e2e.wait_main(pane)
        pane.send_keys("Escape")
        pane.exit_status()

    def test_ssh_steps_then_the_account(self):
        system = self.fresh("ssh")
        pane = common.open_pane(self, system.run(["runuser", "-l", "apply"]))
        e2e.wait_main(pane)
        pane.send_keys("Escape")
        self.assertEqual(pane.exit_status(), 0)


if __name__ == "__main__":
    common.main()
