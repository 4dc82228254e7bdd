"""Links that another local user plants in an instance's trees (the install and
log directories are group-writable, a log parent may belong to someone else):
a later root run refuses to follow them, names the path and fails, and writes
nothing outside the trees. And an ordinary user's install below a shared
temporary directory, whose own links must be followed."""
import os
import shutil
import subprocess
import tempfile

import harness
from test_install import InstallBase, answer_file

OTHER = harness.NONROOT_UID  # the group member who plants the links


def plant(target, link):
    os.symlink(target, link)
    os.lchown(link, OTHER, OTHER)


class PlantedLinks(InstallBase):
    package_set = ["1002", "1101", "1118", "1301"]

    def setUp(self):
        super().setUp()
        # Where the planted links point: a directory and a root-owned file in /etc.
        self.etc_dir = tempfile.mkdtemp(prefix="dzv-planted-", dir="/etc")
        self.addCleanup(shutil.rmtree, self.etc_dir, True)
        fd, self.victim = tempfile.mkstemp(prefix="dzv-victim-", dir="/etc")
        os.write(fd, b"root's own file\n")
        os.close(fd)
        self.addCleanup(os.remove, self.victim)
        # A write there that a rollback removed again still shows in the times.
        os.utime(self.etc_dir, ns=(10**18, 10**18))
        os.utime(self.victim, ns=(10**18, 10**18))

    def first_install(self, packages):
        answer_file(self.answers, self.base, self.log_dir, packages=packages)
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.inst = self.install_dir()
        self.logs = os.path.join(self.log_dir, os.path.basename(self.inst), "Log_Files")
        self.assertTrue(os.path.isfile(os.path.join(self.logs, "install.log")), self.logs)

    def second_run(self, packages):
        answer_file(self.answers, self.base, self.log_dir, focus="Instance001", packages=packages)
        return self.install()

    def assert_refused(self, r, path):
        self.assertNotEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertIn(path, r.out + r.err + self.all_logs(),
                      "the refusal names the planted path\n%r\n%s" % (r, self.log_tail()))
        self.assertEqual(os.listdir(self.etc_dir), [], "nothing is written where the link points")
        self.assertEqual(os.stat(self.etc_dir).st_mtime_ns, 10**18, "nothing was made there, even for a while")
        with open(self.victim) as f:
            self.assertEqual(f.read(), "root's own file\n")
        self.assertEqual(os.stat(self.victim).st_mtime_ns, 10**18)

    def test_log_file_replaced_by_a_link_to_a_root_file(self):
        self.first_install(["1002", "1101"])
        log = os.path.join(self.logs, "install.log")
        os.remove(log)
        plant(self.victim, log)
        r = self.second_run(["1118"])
        self.assert_refused(r, log)

    def test_media_agent_directory_replaced_by_a_link(self):
        self.first_install(["1002", "1101"])
        plant(self.etc_dir, os.path.join(self.inst, "MediaAgent64"))
        r = self.second_run(["1301"])
        self.assert_refused(r, os.path.join(self.inst, "MediaAgent64"))
        self.assertFalse(os.path.exists(os.path.join(self.etc_dir, "NlMountd")))
        self.assertFalse(os.path.exists(os.path.join(self.etc_dir, "ma.cfg")))

    def test_log_parent_of_another_user_redirects_the_brand_directory(self):
        os.makedirs(self.log_dir)
        os.chown(self.log_dir, OTHER, OTHER)
        self.first_install(["1002", "1101"])
        brand = os.path.dirname(self.logs)
        os.rename(brand, brand + ".old")
        plant(self.etc_dir, brand)
        r = self.second_run(["1118"])
        self.assert_refused(r, brand)

    def test_existing_install_directory_with_a_planted_payload_directory(self):
        inst = os.path.join(self.base, "nerolith")
        os.makedirs(inst)
        open(os.path.join(inst, ".skip_exist_check"), "w").close()
        for p in (self.base, inst, os.path.join(inst, ".skip_exist_check")):
            os.chown(p, OTHER, OTHER)
        plant(self.etc_dir, os.path.join(inst, "Base64"))
        answer_file(self.answers, self.base, self.log_dir, packages=["1002", "1101"])
        r = self.install()
        self.assert_refused(r, os.path.join(inst, "Base64"))


class ArchiveLinkThenBinary(InstallBase):
    """A medium whose archive makes a link into /etc and whose binary list then puts a file through it."""
    defects = ("link-then-binary",)

    def test_binary_through_an_archive_link_is_refused(self):
        info = self.manifest["defects"]["link-then-binary"]
        target = info["link_target"]
        os.makedirs(target)
        self.addCleanup(shutil.rmtree, target, True)
        with open(os.path.join(target, "keep.conf"), "w") as f:
            f.write("root's own file\n")
        os.utime(target, ns=(10**18, 10**18))
        r = self.install()
        self.assertEqual(r.code, 255, "%r\n%s" % (r, self.log_tail()))
        link = os.path.join(self.base, "nerolith", info["real_link"])
        self.assertIn(link, r.out, "the refusal names the path on the console")
        self.assertEqual(os.listdir(target), ["keep.conf"])
        self.assertEqual(os.stat(target).st_mtime_ns, 10**18, "nothing was made there, even for a while")
        with open(os.path.join(target, "keep.conf")) as f:
            self.assertEqual(f.read(), "root's own file\n")


class InstallBelowSharedTmp(InstallBase):
    """An ordinary user's install below /var/tmp/<user>/opt: its own links are followed."""
    as_root = False

    def setUp(self):
        super().setUp()
        owner = tempfile.mkdtemp(prefix="dzv-u-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, owner, True)
        self.base = os.path.join(owner, "opt")
        os.makedirs(self.base)
        subprocess.run(["chown", "-R", "%d:%d" % (OTHER, OTHER), owner], check=True)
        answer_file(self.answers, self.base, self.log_dir, packages=self.packages)

    def test_install_succeeds(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_installed()
        inst = self.install_dir()
        self.assertTrue(os.path.islink(os.path.join(inst, "AppAgent")))
        self.assertTrue(os.path.isdir(os.path.join(inst, "AppAgent", "jobResults", "nldccache")))
