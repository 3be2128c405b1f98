"""A PostgreSQL server of the test's or benchmark's own, from Debian's
postgresql package: initdb into a temporary directory (as the unprivileged
user nobody when run as root, which initdb refuses), listening on a Unix
socket in that directory only, no TCP port; stopped and removed by stop().
"""
import glob
import os
import pwd
import shutil
import subprocess
import tempfile

import psycopg2


class Server:
    def __init__(self):
        self.bindir = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
        # A short path of its own: a socket's path has at most 107 bytes.
        self.dir = tempfile.mkdtemp(prefix="otppg.", dir="/tmp")
        self.as_user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            self.as_user = ["runuser", "-u", "nobody", "--"]
        data = os.path.join(self.dir, "data")
        subprocess.run(self.as_user + [self.bindir + "/initdb", "-D", data, "-U", "otptool",
                                       "-A", "trust", "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, capture_output=True)
        subprocess.run(self.as_user + [self.bindir + "/pg_ctl", "-D", data, "-l",
                                       os.path.join(self.dir, "log"), "-w", "-o",
                                       "-k %s -c listen_addresses='' -c fsync=off "
                                       "-c max_connections=60" % self.dir, "start"],
                       check=True, capture_output=True)

    def pause(self):
        """The server stopped (fast: its connections cut), its data kept."""
        subprocess.run(self.as_user + [self.bindir + "/pg_ctl", "-D",
                                       os.path.join(self.dir, "data"), "-m", "fast", "-w",
                                       "stop"], check=True, capture_output=True)

    def resume(self):
        subprocess.run(self.as_user + [self.bindir + "/pg_ctl", "-D",
                                       os.path.join(self.dir, "data"), "-l",
                                       os.path.join(self.dir, "log"), "-w", "-o",
                                       "-k %s -c listen_addresses='' -c fsync=off "
                                       "-c max_connections=60" % self.dir, "start"],
                       check=True, capture_output=True)

    def stop(self):
        subprocess.run(self.as_user + [self.bindir + "/pg_ctl", "-D",
                                       os.path.join(self.dir, "data"), "-m", "immediate",
                                       "stop"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self, name):
        return psycopg2.connect(host=self.dir, user="otptool", dbname=name)

    def create_database(self, name):
        """A new database; its URL for otptool --db."""
        admin = self.connect("postgres")
        admin.autocommit = True
        admin.cursor().execute("CREATE DATABASE " + name)
        admin.close()
        return "postgresql:///%s?host=%s&user=otptool" % (name, self.dir)
