#!/usr/bin/env python3
"""Runs gdalinfo and gdal_translate for the tests without starting GDAL anew each time.

Starting one of GDAL's programs loads some 300 shared libraries, which costs more than most of
the tests' readings; this process loads them once and forks for each request. A child runs the
request as the program would: in the caller's directory, with the caller's umask, its standard
output and error on the caller's descriptors, through the same library calls the programs make
(GDALInfo, GDALTranslate). Whatever it does not know to run so (other programs, other options,
an environment other than the one it started in) it runs by executing the program itself.

    gdal_server.py SOCKET IDLE_SECONDS READY_FD

Writes a byte to READY_FD once it takes requests.

Request: the caller's directory, umask (octal), the program's path, argument count and
arguments, count and entries of its environment, each ended by NUL, with the caller's
standard output and error passed as descriptors, then the end of the caller's sending; reply:
the exit status as the shell sees it, or -1 when killed, in decimal.
Ends after IDLE_SECONDS without a request.
"""

import os
import select
import signal
import socket
import sys

from osgeo import gdal

# gdalinfo's flags that take no value and change nothing but what it prints.
INFO_FLAGS = {"-json", "-proj4", "-stats", "-approx_stats", "-mm", "-nomd", "-norat", "-noct",
              "-nogcp", "-nofl", "-checksum", "-hist", "-listmdd"}
# gdal_translate's options that its program handles itself rather than the library.
TRANSLATE_OWN = {"-oo", "-if", "-sds", "-stats", "-approx_stats"}


def read_request(conn):
    data, fds, _, _ = socket.recv_fds(conn, 1 << 16, 2)
    while True:   # the caller closes its side of the socket after the request
        more = conn.recv(1 << 16)
        if not more:
            break
        data += more
    fields = [f.decode("utf-8", "surrogateescape") for f in data.split(b"\0")[:-1]]
    cwd, mask, path, argc = fields[0], int(fields[1], 8), fields[2], int(fields[3])
    argv, env = fields[4:4 + argc], fields[5 + argc:]
    if len(fds) != 2 or not argv or len(env) != int(fields[4 + argc]):
        raise ValueError("malformed request")
    return cwd, mask, path, argv, dict(e.split("=", 1) for e in env if "=" in e), fds


def status_of(wait_status):
    return os.waitstatus_to_exitcode(wait_status) if os.WIFEXITED(wait_status) else -1


def execute(path, argv, env):
    """Runs the program itself and returns its exit status."""
    pid = os.fork()
    if pid == 0:
        try:
            os.execve(path, argv, env)
        finally:
            os._exit(127)
    return status_of(os.waitpid(pid, 0)[1])


def general_options(args):
    """Applies --config pairs as GDAL's programs do; None when another general option is given."""
    rest, i = [], 0
    while i < len(args):
        if args[i] == "--config" and i + 2 < len(args):
            gdal.SetConfigOption(args[i + 1], args[i + 2])
            i += 3
        elif args[i].startswith("--"):
            return None
        else:
            rest.append(args[i])
            i += 1
    return rest


def gdalinfo(args):
    flags = [a for a in args if a.startswith("-")]
    names = [a for a in args if not a.startswith("-")]
    if len(names) != 1 or any(f not in INFO_FLAGS for f in flags):
        return None
    ds = gdal.OpenEx(names[0], gdal.OF_READONLY | gdal.OF_RASTER | gdal.OF_VERBOSE_ERROR)
    if ds is None:
        sys.stderr.write("gdalinfo failed - unable to open '%s'.\n" % names[0])
        return 1
    text = gdal.InfoInternal(ds, gdal.GDALInfoOptions(flags))
    ds = None
    if text:
        sys.stdout.write(text)
    return 0


def gdal_translate(args):
    # The callers put the source and the destination last; the progress lines and the notice of
    # the input's size are the program's own, so only quiet runs are served here.
    if len(args) < 3 or "-q" not in args or any(a in TRANSLATE_OWN for a in args):
        return None
    source, dest, options = args[-2], args[-1], args[:-2]
    if source.startswith("-") or dest.startswith("-"):
        return None
    # The program itself guesses the format from the name where none is given, and says why a
    # format cannot be written; only a format given that can be written, or a GeoTIFF's name
    # (which the program gives GTiff), is served here.
    if "-of" not in options and dest.lower().endswith((".tif", ".tiff")):
        options = ["-of", "GTiff"] + options
    if "-of" not in options or options.index("-of") + 1 >= len(options):
        return None
    driver = gdal.GetDriverByName(options[options.index("-of") + 1])
    if driver is None or not (driver.GetMetadataItem(gdal.DCAP_CREATE) == "YES" or
                              driver.GetMetadataItem(gdal.DCAP_CREATECOPY) == "YES"):
        return None
    ds = gdal.OpenEx(source, gdal.OF_RASTER | gdal.OF_VERBOSE_ERROR)
    if ds is None:
        return 1
    out = gdal.TranslateInternal(dest, ds, gdal.GDALTranslateOptions(options))
    status = 0 if out is not None else 1
    out = None
    ds = None
    return status


def serve(conn, start_env):
    cwd, mask, path, argv, env, fds = read_request(conn)
    os.chdir(cwd)
    os.umask(mask)
    for fd, target in zip(fds, (1, 2)):
        os.dup2(fd, target)
        os.close(fd)
    sys.stdout = os.fdopen(1, "w", closefd=False)
    sys.stderr = os.fdopen(2, "w", closefd=False)
    status = None
    if env == start_env:
        name = os.path.basename(path)
        args = general_options(argv[1:])
        if args is not None and name == "gdalinfo":
            status = gdalinfo(args)
        elif args is not None and name == "gdal_translate":
            status = gdal_translate(args)
    if status is None:
        status = execute(path, argv, env)
    sys.stdout.flush()
    sys.stderr.flush()
    conn.sendall(str(status).encode())


def main():
    path, idle, ready = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    gdal.AllRegister()
    start_env = dict(os.environ)
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)   # children are reaped by the kernel
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    os.write(ready, b"1")
    os.close(ready)

    def take():
        conn, _ = listener.accept()
        if os.fork() == 0:
            listener.close()
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            try:
                serve(conn, start_env)
            finally:
                os._exit(0)
        conn.close()

    while select.select([listener], [], [], idle)[0]:
        take()
    # Callers that connect from now on start a server of their own; one that connected before
    # the name went is still served.
    os.unlink(path)
    while select.select([listener], [], [], 0)[0]:
        take()


if __name__ == "__main__":
    main()
