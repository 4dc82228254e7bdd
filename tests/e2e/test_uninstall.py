"""Uninstall, clean-up and package configuration of installed instances:
a whole instance removed leaves the machine as before (the user's own files
stay), one package of three removed leaves the others working, clean-up of two
instances, a removal killed at random moments and run again, nlpkgchg with a
planted link."""
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import time

import harness
import test_install

QUNINSTALL_FAILED, QUNINSTALL_SUCCESS = 1140850904, 1140850905
KEPT_ASIDE = ("/var/log/.ovsetup", "/root/Desktop", "/root/.cache")


def manifest(extra_roots=()):
    """Path -> (type, mode, owner, group, size) of the trees an install touches."""
    out = {}
    for root in ("/etc", "/opt", "/usr", "/var/log") + tuple(extra_roots):
        for dirpath, dirnames, filenames in os.walk(root):
            for n in dirnames + filenames:
                p = os.path.join(dirpath, n)
                if p.startswith(KEPT_ASIDE) or "/.ovsetup_" in p:
                    continue
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                out[p] = (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777, st.st_uid, st.st_gid,
                          st.st_size if stat.S_ISREG(st.st_mode) else 0)
    return out


class UninstallBase(test_install.InstallBase):
    def dzv_run(self, *args, env=None, timeout=300):
        return harness.run([self.binary] + list(args), cwd=self.medium, env=self.env(**(env or {})),
                           as_root=self.as_root, timeout=timeout)

    def uninstall(self, *args, **kw):
        return self.dzv_run("uninstall", *args, **kw)

    def extra_roots(self):
        return () if self.as_root else (self.registry,)

    def services(self, instance="Instance001"):
        path = os.path.join(self.standin_state, instance, "services")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [l.split("\t")[0] for l in f.read().splitlines() if l]


class WholeInstanceRoot(UninstallBase):
    def test_install_then_uninstall_leaves_the_machine_as_before(self):
        # a directory beside the install directory, made before the install
        beside = os.path.join(self.base, "beside-dir")
        os.makedirs(beside)
        with open(os.path.join(beside, "keep.txt"), "w") as f:
            f.write("mine\n")
        if not self.as_root:
            subprocess.run(["chown", "-R", "%d:%d" % (harness.NONROOT_UID, harness.NONROOT_GID), self.base],
                           check=True)
        before = manifest(self.extra_roots())
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        inst = self.install_dir()
        # the user's own file inside the install directory
        foreign = os.path.join(os.path.realpath(os.path.join(inst, "Base")), "my-notes.txt")
        with open(foreign, "w") as f:
            f.write("not the product's\n")
        if not self.as_root:
            os.chown(foreign, harness.NONROOT_UID, harness.NONROOT_GID)
        u = self.uninstall("-instance", "Instance001")
        self.assertEqual(u.code, 0, "%r\n%s" % (u, self.log_tail()))
        self.assertFalse(os.path.exists(self.instance_dir()))
        # the foreign file survives (and is named in the log); everything else of the instance is gone
        self.assertTrue(os.path.isfile(foreign))
        self.assertIn("Kept %s" % foreign, self.all_logs_everywhere())
        os.remove(foreign)
        for d in (os.path.join(inst, "Base64"), os.path.join(inst, "Base"), inst):
            if os.path.isdir(d) and not os.path.islink(d):
                os.rmdir(d)
        after = manifest(self.extra_roots())
        self.assertEqual(sorted(set(after) - set(before)), [])
        self.assertEqual(sorted(set(before) - set(after)), [])
        for p in before:
            self.assertEqual(before[p], after[p], p)
        self.assertEqual(self.services(), [])
        # a second uninstall: nothing installed any more
        again = self.uninstall("-instance", "Instance001")
        self.assertEqual(again.code, 255, again)

    def all_logs_everywhere(self):
        text = ""
        for root in ("/var/log/.ovsetup", os.path.join(self.home, "tmp")):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    with open(os.path.join(dirpath, n), errors="replace") as f:
                        text += f.read()
        return text


class WholeInstanceUser(WholeInstanceRoot):
    as_root = False


class RetainLogsRoot(UninstallBase):
    package_set = ["1002", "1101"]

    def test_retainlogs_keeps_a_copy_of_the_instance_logs(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        props = test_install.read_properties(os.path.join(self.instance_dir(), "EventManager", ".properties"))
        log_dir = props["dEVLOGDIR"]
        # a product log, and one that holds secrets (private to its owner), in a private sub-folder
        with open(os.path.join(log_dir, "clBackup.log"), "w") as f:
            f.write("backup log line\n")
        os.makedirs(os.path.join(log_dir, "private"))
        os.chmod(os.path.join(log_dir, "private"), 0o700)
        secret = os.path.join(log_dir, "private", "session.log")
        with open(secret, "w") as f:
            f.write("token=abc\n")
        os.chmod(secret, 0o600)
        if not self.as_root:
            subprocess.run(["chown", "-R", "%d:%d" % (harness.NONROOT_UID, harness.NONROOT_GID), log_dir], check=True)
        originals = sorted(os.path.relpath(os.path.join(d, n), log_dir)
                           for d, _, files in os.walk(log_dir) for n in files)
        with open(os.path.join(log_dir, "install.log")) as f:
            install_lines = f.read().splitlines()
        r = self.uninstall("-instance", "Instance001", "-retainlogs")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertFalse(os.path.exists(log_dir))
        logs = "/var/log/.ovsetup/logs" if self.as_root else os.path.join(self.home, "tmp/.ovsetup_/logs")
        # the dated folder of the uninstall's day
        days = [d for d in os.listdir(logs) if os.path.isdir(os.path.join(logs, d, "Instance001-logs"))]
        self.assertEqual(len(days), 1, days)
        self.assertRegex(days[0], r"^\d{8}$")
        dated = os.path.join(logs, days[0])
        copy = os.path.join(dated, "Instance001-logs")
        self.addCleanup(shutil.rmtree, copy, True)
        copied = sorted(os.path.relpath(os.path.join(d, n), copy) for d, _, files in os.walk(copy) for n in files)
        # the installer's own log (which this run's log joined) moved aside as "uninstall"; the rest copied
        self.assertEqual(copied, [p for p in originals if p not in ("install.log", "installdbg.log")])
        with open(os.path.join(copy, "clBackup.log")) as f:
            self.assertEqual(f.read(), "backup log line\n")
        def holds_the_install_log(name):
            with open(os.path.join(dated, name), errors="replace") as f:
                text = f.read()
            return install_lines[0] in text and install_lines[-1] in text
        aside = [n for n in os.listdir(dated) if n.startswith("uninstall-") and holds_the_install_log(n)]
        self.assertEqual(len(aside), 1, os.listdir(dated))
        # nothing private became readable (or writable) by others on the way
        for d, dirs, files in os.walk(copy):
            for n in dirs + files:
                st = os.lstat(os.path.join(d, n))
                self.assertEqual(st.st_mode & 0o002, 0, os.path.join(d, n))
        st = os.lstat(os.path.join(copy, "private", "session.log"))
        self.assertEqual(st.st_mode & 0o077, 0)
        self.assertEqual(os.lstat(os.path.join(copy, "private")).st_mode & 0o077, 0)
        uid = 0 if self.as_root else harness.NONROOT_UID
        self.assertEqual(st.st_uid, uid)
        for p in (copy, dated):
            self.assertEqual(os.lstat(p).st_mode & 0o022, 0, p)


class RetainLogsUser(RetainLogsRoot):
    as_root = False


class PackageConfigRoot(UninstallBase):
    def test_nlpkgchg_group_and_permissions_with_a_planted_link(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        subprocess.run(["groupadd", "-f", "dzvchg"], check=True)
        import grp
        gid = grp.getgrnam("dzvchg").gr_gid
        inst = self.install_dir()
        base = os.path.realpath(os.path.join(inst, "Base"))
        # a link planted in the tree, to a file of another user elsewhere
        target = "/tmp/dzv-planted-target"
        with open(target, "w") as f:
            f.write("x")
        os.chown(target, harness.NONROOT_UID, harness.NONROOT_GID)
        os.chmod(target, 0o600)
        self.addCleanup(os.remove, target)
        os.symlink(target, os.path.join(base, "planted-link"))
        r = self.dzv_run("nlpkgchg", "-i", "Instance001", "-g", "dzvchg", "-p", "750")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        props = test_install.read_properties(os.path.join(self.instance_dir(), "Base", ".properties"))
        self.assertEqual(props.get("sOrvaneGroup"), "dzvchg")
        self.assertEqual(props.get("sPermissions"), "750")
        # the tree follows; the link's target keeps its owner and mode; private files stay private
        st = os.stat(os.path.join(base, "svc_ctrl"))
        self.assertEqual(st.st_gid, gid)
        self.assertEqual(st.st_mode & 0o777, 0o750)
        t = os.stat(target)
        self.assertEqual((t.st_uid, t.st_gid, t.st_mode & 0o777), (harness.NONROOT_UID, harness.NONROOT_GID, 0o600))
        self.assertEqual(os.stat(os.path.join(inst, "installer", "install.xml")).st_mode & 0o077, 0)
        with open(self.standin_log) as f:
            self.assertRegex(f.read(), r"Orvane\t.*restart")
        # -p alone keeps the group; an unknown group is refused before anything changes
        r = self.dzv_run("nlpkgchg", "-i", "Instance001", "-p", "770")
        self.assertEqual(r.code, 0, r)
        props = test_install.read_properties(os.path.join(self.instance_dir(), "Base", ".properties"))
        self.assertEqual((props.get("sOrvaneGroup"), props.get("sPermissions")), ("dzvchg", "770"))
        r = self.dzv_run("nlpkgchg", "-i", "Instance001", "-g", "no-such-group-dzv")
        self.assertEqual(r.code, 1, r)


class SomePackagesRoot(UninstallBase):
    package_set = ["1002", "1101", "1118"]

    def test_one_package_of_three_removed_others_keep_working(self):
        reports = self.standin_log + ".OrvaneSPInfo"
        self.addCleanup(lambda: os.path.exists(reports) and os.remove(reports))
        self.assertEqual(self.install().code, 0, self.log_tail())
        inst = self.install_dir()
        console_files = [f["path"] for f in self.manifest["files"] if f.get("package") == "1118"]
        # a package the others need is refused, nothing removed; the push job reports its failure
        r = self.uninstall("-p", self.push_answers(["1002"]))
        self.assertNotEqual(r.code, 0, r)
        self.assertIn("requires", self.log_tail(200))
        self.assertTrue(os.path.isdir(os.path.join(self.instance_dir(), "Installer", "Subsystems", "1002")))
        self.assertEqual(self.job_reports(), [QUNINSTALL_FAILED])
        # a job status tool that fails: the report is said to have failed
        r = self.uninstall("-p", self.push_answers(["1002"]), env={"DZV_STANDIN_FAIL": "UpdateDBPatchInfo"})
        self.assertNotEqual(r.code, 0, r)
        self.assertIn("Error updating job status to HM", self.log_tail(200))
        # the console goes; the file system agent and its core keep working; the job reports its success
        r = self.uninstall("-p", self.push_answers(["1118"]))
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertEqual(self.job_reports(), [QUNINSTALL_FAILED, QUNINSTALL_SUCCESS])
        self.assertIn("Successfully updated job status to HM", self.log_tail(200))
        self.assertFalse(os.path.exists(os.path.join(inst, "installer", "OrvaneSPInfo")))
        subs = os.listdir(os.path.join(self.instance_dir(), "Installer", "Subsystems"))
        self.assertNotIn("1118", subs)
        self.assertIn("1002", subs)
        self.assertIn("1101", subs)
        for rel in console_files:
            self.assertFalse(os.path.exists(os.path.join(inst, rel)), rel)
        c = self.dzv_run("checkcrc", "-i", "Instance001")
        self.assertEqual(c.code, 0, c)
        self.assertIn("Checksum verification succeeded", c.out)

    def job_reports(self):
        """The statuses the job status tool was given for job 4711, in order (each call
        names the instance and the directory holding the status file)."""
        with open(self.standin_log) as f:
            calls = [l.split("\t") for l in f.read().splitlines() if l.startswith("UpdateDBPatchInfo\t")]
        for c in calls:
            self.assertEqual(c[1:3], ["-instance", "Instance001"])
            self.assertEqual(c[3], "-tempdir")
            self.assertEqual(os.path.realpath(c[4]), os.path.realpath(os.path.join(self.install_dir(), "installer")))
        if not os.path.exists(self.standin_log + ".OrvaneSPInfo"):
            return []
        with open(self.standin_log + ".OrvaneSPInfo") as f:
            return [int(s) for s in re.findall(r"4711\n(\d+)\nJobType: 1", f.read())]

    def push_answers(self, packages):
        path = "/tmp/dzv-push-uninstall-%d.xml" % os.getpid()
        comps = "".join('<componentInfo ComponentId="%s"/>' % p for p in packages)
        with open(path, "w") as f:
            f.write('<NLInstallManager_ClientSetup Focus="Instance001" JobID="4711">'
                    '<clientComposition><components>%s</components></clientComposition>'
                    '</NLInstallManager_ClientSetup>\n' % comps)
        os.chmod(path, 0o644)
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        return path


class CleanupRoot(UninstallBase):
    def test_cleanup_removes_every_instance_and_install_may_clean_first(self):
        before = manifest()
        self.assertEqual(self.install().code, 0, self.log_tail())
        test_install.answer_file(self.answers, self.base, self.log_dir, packages=self.packages,
                                 extra_flags='allowMultipleInstances="1"')
        self.assertEqual(self.install().code, 0, self.log_tail())
        self.assertTrue(os.path.isdir(self.instance_dir("Instance002")))
        r = self.dzv_run("cleanup")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertFalse(os.path.exists(os.path.join(self.registry, "Orvane")))
        self.assertEqual(manifest(), before)
        # install with NL_CLEANUP_EXISTING_INSTANCE: the old instance goes first
        self.assertEqual(self.install().code, 0, self.log_tail())
        first_dir = self.install_dir()
        r = self.install(NL_CLEANUP_EXISTING_INSTANCE="YES")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertEqual(sorted(os.listdir(os.path.join(self.registry, "Orvane"))), ["Instance001"])
        self.assertTrue(os.path.isdir(first_dir))

    def test_the_instance_whose_install_made_the_commands_may_go_first(self):
        # The first install made the console and the product's commands; removed
        # first, it hands them to the second, which takes them along as the last.
        before = manifest()
        self.assertEqual(self.install().code, 0, self.log_tail())
        test_install.answer_file(self.answers, self.base, self.log_dir, packages=self.packages,
                                 extra_flags='allowMultipleInstances="1"')
        self.assertEqual(self.install().code, 0, self.log_tail())
        for instance in ("Instance001", "Instance002"):
            r = self.uninstall("-instance", instance)
            self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertEqual(sorted(set(manifest()) ^ set(before)), [])
        self.assertEqual(manifest(), before)


class KilledUninstallRoot(UninstallBase):
    # Many small files: the sweep takes long enough for a kill to land inside it.
    extra_media_args = ("--payload-mib", "4", "--files", "1500")

    def test_uninstall_killed_at_random_moments_then_run_again(self):
        before = manifest(self.extra_roots())
        rng = random.Random(1517)
        prefix = getattr(self, "popen_as", [])
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        base.update(self.env())
        command = prefix + [self.binary, "uninstall", "-instance", "Instance001"]
        # How long a whole removal takes here: the kills land inside that time.
        self.assertEqual(self.install().code, 0, self.log_tail())
        start = time.monotonic()
        subprocess.run(command, cwd=self.medium, env=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        whole = time.monotonic() - start
        self.assertEqual(manifest(self.extra_roots()), before)
        for attempt in range(4):
            self.assertEqual(self.install().code, 0, self.log_tail())
            proc = subprocess.Popen(command, cwd=self.medium, env=base, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(whole * rng.uniform(0.3, 0.95))
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
            if os.environ.get("DZV_E2E_VERBOSE"):
                left = sum(len(f) for _, _, f in os.walk(os.path.join(self.base, "nerolith")))
                print("attempt", attempt, "of", whole, "instance left:", os.path.isdir(self.instance_dir()),
                      "files left:", left)
            if os.path.isdir(self.instance_dir()):
                r = self.uninstall("-instance", "Instance001")
                self.assertEqual(r.code, 0, "attempt %d: %r\n%s" % (attempt, r, self.log_tail()))
            self.assertFalse(os.path.exists(self.instance_dir()), attempt)
            self.assertEqual(manifest(self.extra_roots()), before, attempt)


class KilledUninstallUser(KilledUninstallRoot):
    as_root = False

    def test_uninstall_killed_at_random_moments_then_run_again(self):
        self.popen_as = ["setpriv", "--reuid=%d" % harness.NONROOT_UID, "--regid=%d" % harness.NONROOT_GID,
                         "--clear-groups", "--"]
        super().test_uninstall_killed_at_random_moments_then_run_again()


class NativePackageIdRoot(UninstallBase):
    def test_uninstall_by_native_package_id(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        test_install.answer_file(self.answers, self.base, self.log_dir, packages=self.packages,
                                 extra_flags='allowMultipleInstances="1"')
        self.assertEqual(self.install().code, 0, self.log_tail())
        # the index a native package's install leaves (the medium has no base package that writes it)
        index = os.path.join(self.registry, "Orvane", ".properties")
        with open(index, "w") as f:
            f.write("4242 Instance001\n4343 Instance002\n")
        r = self.uninstall("-npkgid", "4242")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertFalse(os.path.exists(self.instance_dir("Instance001")))
        with open(index) as f:
            self.assertEqual(f.read(), "4343 Instance002\n")
        r = self.uninstall("-npkgid", "4242")
        self.assertEqual(r.code, 255, r)
        self.assertIn("Could not identify the instance for native package ID 4242", r.out)


class DatabasesRoot(UninstallBase):
    package_set = ["1002", "1101", "1118"]

    def test_databases_of_a_removed_package_are_dropped_through_the_database_tool(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        reg = self.instance_dir()
        # the records a management server with its database package would have left
        for pkg in ("1020", "851"):
            os.makedirs(os.path.join(reg, "Installer", "Subsystems", pkg))
            with open(os.path.join(reg, "Installer", "Subsystems", pkg, ".properties"), "w") as f:
                f.write("nINSTALL 1\n")
        tooldir = "/tmp/dzv-sqltools-%d" % os.getpid()
        os.makedirs(tooldir)
        self.addCleanup(shutil.rmtree, tooldir, True)
        calls = os.path.join(tooldir, "calls.log")
        with open(os.path.join(tooldir, "sqlcmd"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\n' % calls)
        os.chmod(os.path.join(tooldir, "sqlcmd"), 0o755)
        access = "STANDIN" + ("11sqladmin_nlDbPw-42").encode().hex()
        os.makedirs(os.path.join(reg, "Database"), exist_ok=True)
        with open(os.path.join(reg, "Database", ".properties"), "w") as f:
            f.write("sINSTANCE localhost,1433\npACCESS %s\n" % access)
        os.chmod(os.path.join(reg, "Database", ".properties"), 0o600)
        os.makedirs(os.path.join(reg, "SQL"), exist_ok=True)
        with open(os.path.join(reg, "SQL", ".properties"), "w") as f:
            f.write("Path %s\n" % tooldir)
        r = self.uninstall("-instance", "Instance001")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail(80)))
        with open(calls) as f:
            text = f.read()
        self.assertIn("HubMastr", text)
        self.assertNotIn("DbPw-42", text)  # the password goes through the environment
        self.assertFalse(os.path.exists(reg))


class SomePackagesUser(SomePackagesRoot):
    as_root = False


class FailedStepUser(UninstallBase):
    as_root = False
    package_set = ["1002", "1101"]

    def test_a_failed_step_is_named_and_the_removal_can_be_run_again(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        inst = self.install_dir()
        base = os.path.realpath(os.path.join(inst, "Base"))
        # a directory of the instance the user cannot empty
        os.chown(base, 0, 0)
        os.chmod(base, 0o755)
        r = self.uninstall("-instance", "Instance001")
        self.assertEqual(r.code, 1, r)
        self.assertIn("failed steps: Removing the install directory", r.out)
        self.assertTrue(os.path.isdir(self.instance_dir()))  # still listed
        self.assertNotIn("completed successfully", self.log_tail(400).split("ended with failed steps")[-1])
        os.chown(base, harness.NONROOT_UID, harness.NONROOT_GID)
        r = self.uninstall("-instance", "Instance001")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertFalse(os.path.exists(self.instance_dir()))
        self.assertFalse(os.path.exists(inst))


class ProductionDataRoot(UninstallBase):
    package_set = ["1002", "1101"]

    def test_data_left_in_a_data_directory_refuses_removing_every_package(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        inst = self.install_dir()
        for rel in ("MediaAgent/SnapVolumeMounts", "Laptop/share/FileShareAutoMount"):
            with self.subTest(rel):
                data = os.path.join(inst, rel, "vol1", "data.bin")
                os.makedirs(os.path.dirname(data))
                with open(data, "w") as f:
                    f.write("production data\n")
                r = self.uninstall("-instance", "Instance001")
                self.assertNotEqual(r.code, 0, r)
                self.assertIn("%s is not empty" % os.path.join(inst, rel), self.log_tail(400))
                self.assertTrue(os.path.isfile(data))
                self.assertTrue(os.path.isdir(self.instance_dir()))  # nothing removed, still listed
                shutil.rmtree(os.path.join(inst, rel, "vol1"))
        r = self.uninstall("-instance", "Instance001")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertFalse(os.path.exists(self.instance_dir()))


class MountPointRoot(UninstallBase):
    package_set = ["1002", "1101"]

    def test_a_mount_point_inside_the_install_directory_is_never_removed(self):
        self.assertEqual(self.install().code, 0, self.log_tail())
        inst = self.install_dir()
        # a file system mounted over an installed directory, holding a file of an installed file's name
        installed = sorted(os.path.realpath(os.path.join(inst, f["path"])) for f in self.manifest["files"]
                           if f["path"].count("/") >= 2 and os.path.isfile(os.path.join(inst, f["path"])))
        victim = installed[0]
        mnt = os.path.dirname(victim)
        subprocess.run(["mount", "-t", "tmpfs", "dzv-e2e-mnt", mnt], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", mnt], check=False)
        with open(victim, "w") as f:
            f.write("production data\n")
        r = self.uninstall("-instance", "Instance001")
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertTrue(os.path.isfile(victim), victim)
        self.assertFalse(os.path.exists(self.instance_dir()))


class UpdatesOfARemovedPackageRoot(UninstallBase):
    package_set = ["1002", "1101", "1118"]

    def test_the_updates_of_a_removed_package_go_first(self):
        import test_updates_install as tu
        import test_updates_remove as tr
        r = self.install()
        self.assertEqual(r.code, 0, self.log_tail())
        loose = "/tmp/dzv-uninstall-loose-%d" % os.getpid()
        tu.UpdatesBase.make_medium(self, loose, tu.UPDATES_SAMPLE, edit=tr.loose_only)
        r = tu.UpdatesBase.installupdates(self, loose)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        history = os.path.join(self.install_dir(), "Base", "updatehistory.xml")
        self.assertTrue(any("1118" in e.split(":")[1].split() for e in tr.history_names(history)))
        r = self.uninstall("-p", SomePackagesRoot.push_answers(self, ["1118"]))
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        left = tr.history_names(history)
        self.assertTrue(left)  # the other packages' updates stay
        self.assertFalse(any("1118" in e.split(":")[1].split() for e in left), left)
        self.assertNotIn("1118", os.listdir(os.path.join(self.instance_dir(), "Installer", "Subsystems")))
        c = self.dzv_run("checkcrc", "-i", "Instance001")
        self.assertEqual(c.code, 0, c)
