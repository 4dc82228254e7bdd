"""The per-package screens in a real terminal: `dodaziveva install` (no answer
file) under tmux on the medium that offers every package with per-package
screens, with the replication and Cassandra agents chosen, walking six of
their screens: five refuse one answer each with its message, and from each
the walk goes Back (the screen before shows the answer recorded) and on; the install
then records what was typed."""
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

import harness
from test_install import InstallBase, read_properties
from test_install_pkgscreens import INSTALL_COUNTER, INSTALL_KEY, PACKAGES, with_pkgscreen_packages

CLIENT = "e2eclient"
CDR_CACHE = "/opt/dzv-e2e-cdrcache"
# The machine's LVM and udev programs: with them the replication checks are not shown.
SUPPORT_PROGRAMS = ["/sbin/lvm", "/usr/sbin/lvm", "/usr/bin/lvm", "/sbin/udevadm", "/usr/sbin/udevadm",
                    "/usr/bin/udevadm", "/bin/udevadm"]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class PackageScreensInTerminal(harness.TerminalSession, InstallBase):
    package_set = PACKAGES
    description_edit = with_pkgscreen_packages

    def setUp(self):
        if any(os.path.exists(p) for p in SUPPORT_PROGRAMS):
            self.skipTest("this machine has LVM or udev: the replication checks are not shown")
        super().setUp()
        self.exit_file = os.path.join("/tmp", "dzv-pkgtui-exit-%d" % os.getpid())
        self.script = os.path.join("/tmp", "dzv-pkgtui-run-%d.sh" % os.getpid())
        for p in (self.exit_file, self.script):
            self.addCleanup(lambda p=p: os.path.exists(p) and os.remove(p))
        self.addCleanup(shutil.rmtree, CDR_CACHE, True)
        self.socket = "dzv-pkgtui-%d-%s" % (os.getpid(), self._testMethodName)

    def start(self):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home,
               "NL_INSTALL_KEY": INSTALL_KEY, "NL_INSTALL_COUNTER": INSTALL_COUNTER}
        env.update(self.env())
        self.start_in_terminal(["./dodaziveva", "install"], self.medium, env)

    def failure_context(self):
        return self.log_tail()

    def clear_field(self, n=60):
        self.keys(*(["BSpace"] * n))

    def to_the_agent_screens(self):
        self.wait_for("Brand Selection", "(X) NeroLith")
        self.next_from_single_input(back_shown=False)
        self.wait_for("Welcome to NeroLith")
        self.keys("Enter")
        self.wait_for("Please choose the task to perform")
        self.next_from_single_input()
        self.wait_for("Install Options", "(X) Join an existing management server")
        self.keys("Down", "Space")
        self.wait_for("(X) Select the packages to install")
        self.next_from_single_input()
        # The core, the Cassandra agent (5th) and the replication agent (8th) of the catalogue's menu.
        self.wait_for("Package Selection", "[ ] File System Core")
        self.keys("Space")
        self.wait_for("[X] File System Core")
        self.keys(*(["Down"] * 4 + ["Space"]))
        self.wait_for("[X] Cassandra Agent")
        self.keys(*(["Down"] * 3 + ["Space"]))
        self.wait_for("[X] Continuous Replication")
        self.next_from_single_input(back_shown=False)
        self.wait_for("Laptop Backup", "(X) No")
        self.next_from_single_input()
        self.wait_for("Installation Directory", "Installation directory: /opt")
        self.type(self.base[len("/opt"):])
        self.wait_for("Installation directory: " + self.base)
        self.keys("Enter")
        self.wait_for("Log Directory", "Log directory: /var/log")
        self.type(self.log_dir[len("/var/log"):])
        self.wait_for("Log directory: " + self.log_dir)
        self.keys("Enter")
        # The Cassandra agent is a database agent: a group is proposed; none is taken,
        # and the permissions screen only warns.
        self.wait_for("Do you want to assign a UNIX group", "(X) Yes")
        self.keys("Down", "Space")
        self.wait_for("(X) No")
        self.next_from_single_input()
        self.wait_for("Access Permissions")
        self.next_from_single_input()
        self.wait_for("Client Host Name", "Client host name: ")
        self.keys("Enter")
        self.wait_for("Client Name", "Client name: ")
        self.clear_field(70)
        self.type(CLIENT)
        self.wait_for("Client name: " + CLIENT)
        self.keys("Enter")

    def test_agent_screens_refuse_go_back_and_record(self):
        self.start()
        self.to_the_agent_screens()
        # Cassandra (the first package's screen): Back to the client name, then an
        # unsupported version refused.
        self.wait_for("Cassandra Version", "Major version:")
        self.keys("C-b")
        self.wait_for("Client Name", "Client name: " + CLIENT)
        self.keys("Enter")
        self.wait_for("Cassandra Version", "Major version:")
        self.type("4")
        self.wait_for("Major version: 4")
        self.keys("Enter")
        self.wait_for("Cassandra version 4 is not supported")
        self.clear_field(5)
        self.type("3")
        self.wait_for("Major version: 3", absent=("Major version: 34",))
        self.keys("Enter")
        # LVM check: Back to Cassandra (kept); "No" keeps the screen with its message; "Yes" goes on.
        self.wait_for("LVM Support", "(X) Yes")
        self.keys("C-b")
        self.wait_for("Cassandra Version", "Major version: 3")
        self.keys("Enter")
        self.wait_for("LVM Support", "(X) Yes")
        self.keys("Down", "Space")
        self.wait_for("(X) No")
        self.next_from_single_input()
        self.wait_for("LVM Support", "cannot continue without LVM support")
        # From the button row back up into the list (at "No", or already at "Yes").
        self.keys("Up", "Up", "Space")
        self.wait_for("(X) Yes")
        self.next_from_single_input()
        # udev check: Back to the LVM check first, then the refusal.
        self.wait_for("udev Support", "(X) Yes")
        self.keys("C-b")
        self.wait_for("LVM Support", "(X) Yes", absent=("udev",))
        self.next_from_single_input()
        self.wait_for("udev Support", "(X) Yes")
        self.keys("Down", "Space")
        self.wait_for("(X) No")
        self.next_from_single_input()
        self.wait_for("udev Support", "cannot continue without udev support")
        # From the button row back up into the list (at "No", or already at "Yes").
        self.keys("Up", "Up", "Space")
        self.wait_for("(X) Yes")
        self.next_from_single_input()
        # Replication role: Back to the udev check (its answer kept), then a source (the
        # first line, wherever the focus starts).
        self.wait_for("Replication Role", "(X) Source and destination")
        self.keys("C-b")
        self.wait_for("udev Support", "(X) Yes")
        self.next_from_single_input()
        self.wait_for("Replication Role", "(X) Source and destination")
        self.keys("Up", "Up", "Space")
        self.wait_for("(X) Source", "( ) Source and destination")
        self.next_from_single_input()
        # Cache directory: empty is refused; Back from the size shows the directory typed.
        self.wait_for("Replication Cache Directory", "Cache directory: /opt/flrcache")
        self.clear_field()
        self.wait_for("Cache directory:", absent=("flrcache",))
        self.keys("Enter")
        self.wait_for("Please enter the replication cache directory")
        self.type(CDR_CACHE)
        self.wait_for("Cache directory: " + CDR_CACHE)
        self.keys("Enter")
        self.wait_for("Replication Cache Size", "Cache size (MB): 3072")
        self.keys("C-b")
        self.wait_for("Replication Cache Directory", "Cache directory: " + CDR_CACHE)
        self.keys("Enter")
        # Cache size: below the source's minimum is refused.
        self.wait_for("Replication Cache Size", "Cache size (MB): 3072")
        self.clear_field(10)
        self.type("100")
        self.wait_for("Cache size (MB): 100", absent=("3072",))
        self.keys("Enter")
        self.wait_for("The cache size must be at least 3072 MB")
        self.clear_field(10)
        self.type("4096")
        self.wait_for("Cache size (MB): 4096")
        self.keys("Enter")
        # The rest of the walk and the install.
        self.wait_for("Global Filters")
        self.next_from_single_input()
        self.wait_for("Management Server", "Management server:", absent=("Back",))
        self.keys("Enter")
        self.wait_for("Installation Complete", "Finish", timeout=300, absent=("Quit",))
        self.keys("Enter")
        self.assertEqual(self.exit_status(), 0, self.log_tail())

        cdr = read_properties(os.path.join(self.instance_dir(), "CDR", ".properties"))
        self.assertEqual(cdr.get("dCacheRootDir"), CDR_CACHE)
        self.assertEqual(cdr.get("nRolCacheMaxDiskSize"), "4096")
        self.assertTrue(os.path.isdir(CDR_CACHE + "/RolCache"))
        cass = read_properties(os.path.join(self.instance_dir(), "Cassandra", ".properties"))
        self.assertEqual(cass.get("nCassandraMajorVersion"), "3")
        record = ET.parse(os.path.join(self.install_dir(), "installer", "install.xml")).getroot()
        answers = {key: record.find(".//" + key).get("userAnswer")
                   for key in ("CheckLVM", "CheckUDEV", "HeadCDRInput", "CDRCacheDirectoryInput", "CDRCacheSizeInput",
                               "cassandraVersion")}
        self.assertEqual(answers, {"CheckLVM": "yes", "CheckUDEV": "yes", "HeadCDRInput": "0",
                                   "CDRCacheDirectoryInput": CDR_CACHE, "CDRCacheSizeInput": "4096",
                                   "cassandraVersion": "3"})


if __name__ == "__main__":
    unittest.main()
