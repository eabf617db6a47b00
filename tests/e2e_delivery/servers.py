"""A real SMTP server (aiosmtpd) and a real FTP server (pyftpdlib) for end-to-end tests.
Both listen on 127.0.0.1 at a port the system picks, run in a thread of the test process,
and are stopped by the test that started them (use them as context managers)."""
import asyncio
import email
import email.policy
import logging
import os
import threading

from aiosmtpd.smtp import SMTP
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())  # keeps its own setup away
logging.getLogger("mail.log").setLevel(logging.WARNING)


class SmtpServer:
    """Keeps every mail received, as parsed messages, in arrival order. refuse: a reply
    such as "552 ..." that every mail gets instead (nothing is kept). refuse_first: that
    many mails get "451 ..." (try again later) before the server takes mails."""

    def __init__(self, refuse=None, refuse_first=0):
        self.messages = []
        self.refuse = refuse
        self.refuse_first = refuse_first
        self._lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):  # aiosmtpd handler hook
        if self.refuse:
            return self.refuse
        with self._lock:
            if self.refuse_first > 0:
                self.refuse_first -= 1
                return "451 4.3.0 Temporary failure, try again later"
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        with self._lock:
            self.messages.append(msg)
        return "250 OK"

    def __enter__(self):
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

        async def start():
            return await self._loop.create_server(lambda: SMTP(self), "127.0.0.1", 0)

        self._server = asyncio.run_coroutine_threadsafe(start(), self._loop).result(10)
        self.port = self._server.sockets[0].getsockname()[1]
        return self

    def __exit__(self, *exc):
        async def stop():
            self._server.close()
            await self._server.wait_closed()

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop.close()


def without_commands(*names):
    """A handler of a server that does not know the given commands (it answers them
    500 Command "NAME" not understood), as older or stripped-down servers."""
    cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in names}
    return type("Without" + "".join(names), (FTPHandler,), {"proto_cmds": cmds})


class FtpServer:
    """One user with full rights on a home folder. keep: when given, every uploaded file
    is cut to that many bytes once received, as a server short of room would store it;
    keep_uploads: only that many uploads are cut, the later ones are stored whole.
    lose: every uploaded file is deleted once received, as if the upload had gone nowhere.
    perm: the user's rights in pyftpdlib's letters ("w" alone: a write-only account that
    may store but not list, size or fetch). handler: the handler class to start from.
    drop_first: that many connections are closed at once with "421" (a flaky line).
    read_limit: uploads are taken at most this many bytes a second (a slow line)."""

    def __init__(self, home, user, password, keep=None, keep_uploads=None, lose=False,
                 perm="elradfmw", handler=FTPHandler, drop_first=0, read_limit=None):
        self.home, self.user, self.password, self.keep = home, user, password, keep
        self.lose, self.perm, self.base = lose, perm, handler
        self.cuts_left = keep_uploads
        self.drops_left = drop_first
        self.read_limit = read_limit
        self.connections = 0

    def __enter__(self):
        authorizer = DummyAuthorizer()
        authorizer.add_user(self.user, self.password, self.home, perm=self.perm)
        keep, lose, base = self.keep, self.lose, self.base
        server = self

        def on_file_received(handler, path):
            if keep is not None and server.cuts_left != 0:
                os.truncate(path, keep)
                if server.cuts_left is not None:
                    server.cuts_left -= 1
            if lose:
                os.remove(path)

        def handle(handler):
            server.connections += 1
            if server.drops_left > 0:
                server.drops_left -= 1
                handler.respond("421 Service not available, closing control connection.")
                handler.close_when_done()
                return
            base.handle(handler)

        members = {"authorizer": authorizer, "on_file_received": on_file_received,
                   "handle": handle}
        if self.read_limit:
            members["dtp_handler"] = type("Throttled", (ThrottledDTPHandler,),
                                          {"read_limit": self.read_limit})
        handler = type("Handler", (base,), members)
        self._server = FTPServer(("127.0.0.1", 0), handler)
        self.port = self._server.socket.getsockname()[1]
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.close_all()
        self._thread.join(10)


def start_for(test, ws, ftp=True, smtp_options=None, ftp_options=None):
    """The mail server and (unless ftp is False) the FTP server with user anna, password
    sekret, on the workspace's FTP home, for one test: kept on test.smtp and test.ftp and
    stopped when the test ends. The options go to SmtpServer and FtpServer as made."""
    test.smtp = SmtpServer(**(smtp_options or {})).__enter__()
    test.addCleanup(test.smtp.__exit__)
    if ftp:
        test.ftp = FtpServer(ws.ftp_home, "anna", "sekret", **(ftp_options or {})).__enter__()
        test.addCleanup(test.ftp.__exit__)
