"""The user a farm runs as, never root: the pool file holds callers' numbers, and a line or
a front that faces the open network should own nothing but its farm. As root, init makes
the farm's own user when none is named and gives it the folder; start runs each program as
that user."""

import getpass
import os
import pwd
import subprocess

OWN_USER = "quorvane"
# What the farm's programs write: logs and the pool file. Callers' numbers are in both.
PRIVATE = 0o640


class AccountError(Exception):
    pass


def as_root():
    return os.geteuid() == 0


def exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def make_user(name):
    """A system user with no login and no home, and a group of its own."""
    subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                    "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", name],
                   capture_output=True, text=True)
    # Another init may have made it at the same moment.
    if not exists(name):
        raise AccountError("cannot make the user %s for the farm: give --user NAME of a user "
                           "of its own (useradd --system NAME)" % name)


def farm_user(requested, previous):
    """The user named with --user, else the farm's user so far, else (as root) the farm's own
    user, made when missing, else the user who runs init. What init says about it, or ""."""
    if requested == "root" or (requested and exists(requested)
                               and pwd.getpwnam(requested).pw_uid == 0):
        raise AccountError("the farm never runs as root: give --user NAME of a user of its "
                           "own, or leave --user out and init (as root) makes %s" % OWN_USER)
    name = requested or (previous if previous and previous != "root" else "")
    if not name and not as_root():
        return getpass.getuser(), ""
    said = ""
    if not name:
        name = OWN_USER
        if not exists(name):
            make_user(name)
            said = "made the system user %s to run the farm (--user NAME for another)" % name
    if not exists(name):
        raise AccountError("there is no user %s to run the farm (useradd --system %s)"
                           % (name, name))
    return name, said


def ids(name):
    entry = pwd.getpwnam(name)
    return entry.pw_uid, entry.pw_gid


def become(name):
    """In a child about to run a program (as root): the farm's user, its groups and nothing
    else. Anything the child set before (its scheduling) stays."""
    uid, gid = ids(name)
    os.setgroups(os.getgrouplist(name, gid))
    os.setgid(gid)
    os.setuid(uid)


def may(name, path, mode):
    """Whether user `name` may access `path` with `mode` (os.access bits); asked of a child
    that becomes the user, so that every folder on the way counts."""
    child = os.fork()
    if child == 0:
        try:
            become(name)
            os._exit(0 if os.access(path, mode) else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(child, 0)
    return os.waitstatus_to_exitcode(status) == 0


def check_reach(name, path, what, write=False):
    """Refuses a path the farm's user cannot reach (or, with `write`, write in), naming the
    folder that keeps it out. A path init makes, or gives the user, need only be reachable."""
    if not as_root() or not exists(name) or pwd.getpwnam(name).pw_uid == 0:
        return
    folder = "/"
    for part in path.strip("/").split("/"):
        folder = os.path.join(folder, part)
        if not os.path.isdir(folder):
            break
        if not may(name, folder, os.X_OK):
            raise AccountError("the farm's user %s cannot reach %s %s: %s is closed to it "
                               "(chmod o+x %s, or choose a folder it can reach)"
                               % (name, what, path, folder, folder))
    if write and os.path.isdir(path) and not may(name, path, os.W_OK | os.X_OK):
        raise AccountError("the farm's user %s may not write in %s %s" % (name, what, path))


def give(name, folder, keep=()):
    """A file, or a folder and all in it, to the farm's user, but the paths in `keep` (the
    lines' executables, hard links that are the build's own file too)."""
    if not as_root():
        return
    uid, gid = ids(name)
    if not os.path.isdir(folder):
        os.chown(folder, uid, gid, follow_symlinks=False)
    for top, folders, files in os.walk(folder):
        for path in [top] + [os.path.join(top, f) for f in files]:
            if path not in keep:
                os.chown(path, uid, gid, follow_symlinks=False)


def open_private(path, owner):
    """A log opened for appending, readable by the farm's user and group only, also one that
    was there before; owned by the farm's user when root opens it for a program."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, PRIVATE)
    mode = os.fstat(fd).st_mode & 0o7777
    if mode & ~PRIVATE:
        os.fchmod(fd, mode & PRIVATE)
    if owner and as_root():
        os.fchown(fd, *ids(owner))
    return fd

