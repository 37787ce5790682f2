"""Page text and page images of PDF documents, for indexing.

The application calls these functions:

    handler = create_pdf_document_handler(path)
    passages = get_page_content(handler, page_no, split_level, page_dir, stem, keep_layout)
    image_pages = list_image_pages(handler)
    extracted = extract_page_images(handler, page_no, page_dir, stem)
    cancel_programs(handler)

``get_page_content`` returns the text of one page (zero-based ``page_no``) as a list of passages in page order and
puts the images drawn on that page into ``page_dir``, then creates the marker file "extract.done" there. With
``split_level`` 3 the whole page is one passage, so a page read again gives the same single passage.
``extract_page_images`` does the image part alone, for a reading that takes the page text from elsewhere;
``list_image_pages`` may be called first, on another thread, so the listing below is ready when the pages come; it
returns the zero-based numbers of the pages that draw images (None when unknown), and the application finishes the
other pages without asking for their images.

A handler lists the pages that draw images once per document (one ``pdfimages -list`` run), so a page without
images costs no program run: its marker is written at once. ``cancel_programs`` ends the programs running for a
handler's file at once (the application is quitting); its later calls fail.

Only the standard library and the poppler-utils programs (pdfinfo, pdftotext, pdfimages) are used. Every program
runs with an argument list, never through a shell, and with a time limit; a file that makes one of them hang or
crash costs that one call, never the application.
"""

import os
import selectors
import shutil
import subprocess
import tempfile
import threading
import time

INFO_TIME_LIMIT = 30
TEXT_TIME_LIMIT = 30
IMAGE_TIME_LIMIT = 60
# A page's text beyond this is cut; a hostile file can ask for gigabytes.
MAX_TEXT_BYTES = 48 << 20

SPLIT_LINES = 1
SPLIT_PARAGRAPHS = 2
SPLIT_PAGE = 3

MARKER = "extract.done"
# Pictures smaller than this on either side cannot hold a line of text worth recognising.
MIN_IMAGE_SIDE = 8


def _diagnostic(line):
    print(line, flush=True)


class ProgramError(Exception):
    """A poppler-utils program failed, timed out or is missing."""

    def __init__(self, message, timed_out=False):
        super().__init__(message)
        self.timed_out = timed_out


def _run(args, time_limit, max_output=MAX_TEXT_BYTES, owner=None):
    """Runs a program with an argument list and returns its standard output (bytes, cut at max_output).

    With an owner (a PdfDocumentHandler), owner.cancel() ends the program and makes the call fail.
    """
    program = shutil.which(args[0])
    if program is None:
        raise ProgramError(args[0] + " is not installed")
    deadline = time.monotonic() + time_limit
    with subprocess.Popen([program] + list(args[1:]), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, close_fds=True) as process:
        if owner is not None and not owner._started(process):
            process.kill()
            raise ProgramError(args[0] + " was cancelled", True)
        try:
            return _collect(args, process, deadline, time_limit, max_output, owner)
        finally:
            if owner is not None:
                owner._ended(process)


def _collect(args, process, deadline, time_limit, max_output, owner):
    """The output of a started program (see _run)."""
    chunks = []
    size = 0
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                process.kill()
                raise ProgramError(args[0] + " took longer than " + str(time_limit) + " s", True)
            if not selector.select(left):
                continue
            chunk = os.read(process.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            if size < max_output:
                chunks.append(chunk[:max_output - size])
                size += len(chunks[-1])
    try:
        status = process.wait(max(0.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        raise ProgramError(args[0] + " took longer than " + str(time_limit) + " s", True) from None
    if owner is not None and owner.cancelled:
        raise ProgramError(args[0] + " was cancelled", True)
    if status != 0:
        raise ProgramError(args[0] + " failed with status " + str(status))
    return b"".join(chunks)


class PdfDocumentHandler:
    """One PDF file, as the application hands it back to get_page_content."""

    def __init__(self, path):
        # An absolute path can never be taken for an option by the programs.
        self.path = os.path.abspath(os.fspath(path))
        self._page_count = None
        # Set when a program ran out of time on this file: its later pages are not tried, so a file that hangs
        # costs the time limit once rather than once per page.
        self.given_up = False
        self._image_pages = None
        self._image_pages_known = False
        # The page threads of one document share the handler: each listing runs once, the others wait for it.
        self._count_lock = threading.Lock()
        self._image_pages_lock = threading.Lock()
        # The programs running for this file, ended by cancel().
        self.cancelled = False
        self._programs = set()
        self._programs_lock = threading.Lock()

    def cancel(self):
        """Ends the programs running for this file and refuses new ones (the application is quitting)."""
        with self._programs_lock:
            self.cancelled = True
            self.given_up = True
            programs = list(self._programs)
        for process in programs:
            try:
                process.kill()
            except OSError:
                pass  # it had ended

    def draws_no_images(self, page_no):
        """True when the listing is known and the page is not in it (its marker needs no program run)."""
        with self._image_pages_lock:
            return self._image_pages is not None and page_no not in self._image_pages

    def _started(self, process):
        with self._programs_lock:
            if self.cancelled:
                return False
            self._programs.add(process)
            return True

    def _ended(self, process):
        with self._programs_lock:
            self._programs.discard(process)

    @property
    def image_pages(self):
        """The zero-based numbers of the pages that draw images, or None when they cannot be listed."""
        with self._image_pages_lock:
            if not self._image_pages_known:
                self._image_pages_known = True
                try:
                    listing = _run(["pdfimages", "-list", self.path], IMAGE_TIME_LIMIT, max_output=1 << 24,
                                   owner=self)
                except ProgramError as error:
                    _diagnostic("pdfimages -list failed on " + self.path + ": " + str(error))
                    self.given_up = self.given_up or error.timed_out
                else:
                    pages = set()
                    for line in listing.decode("utf-8", "replace").splitlines()[2:]:
                        fields = line.split()
                        if fields and fields[0].isdigit():
                            pages.add(int(fields[0]) - 1)
                    self._image_pages = pages
            return self._image_pages

    @property
    def page_count(self):
        """The number of pages, or None when the file cannot be read."""
        with self._count_lock:
            return self._count_locked()

    def _count_locked(self):
        if self._page_count is None:
            try:
                info = _run(["pdfinfo", self.path], INFO_TIME_LIMIT, owner=self).decode("utf-8", "replace")
            except ProgramError as error:
                _diagnostic("pdfinfo failed on " + self.path + ": " + str(error))
                self._page_count = -1
                self.given_up = self.given_up or error.timed_out
            else:
                self._page_count = -1
                for line in info.splitlines():
                    if line.startswith("Pages:"):
                        try:
                            self._page_count = int(line[len("Pages:"):].strip())
                        except ValueError:
                            pass
        return self._page_count if self._page_count >= 0 else None

    def __repr__(self):
        return "PdfDocumentHandler(" + repr(self.path) + ")"


def create_pdf_document_handler(path):
    """Returns the handler of a PDF file; raises FileNotFoundError when the file is not there."""
    handler = PdfDocumentHandler(path)
    if not os.path.isfile(handler.path):
        raise FileNotFoundError("no PDF file at " + handler.path)
    return handler


def _page_text(handler, page_no, keep_layout):
    page = str(page_no + 1)
    args = ["pdftotext", "-q", "-f", page, "-l", page, "-enc", "UTF-8"]
    if keep_layout:
        args.append("-layout")
    args += [handler.path, "-"]
    text = _run(args, TEXT_TIME_LIMIT, owner=handler).decode("utf-8", "replace")
    # pdftotext ends every page with a page break, which is no part of the page's text.
    return text.rstrip("\f")


def _split(text, split_level):
    if split_level == SPLIT_LINES:
        return [line.strip() for line in text.splitlines() if line.strip()]
    if split_level == SPLIT_PARAGRAPHS:
        paragraphs = []
        current = []
        for line in text.splitlines():
            if line.strip():
                current.append(line.strip())
            elif current:
                paragraphs.append(" ".join(current))
                current = []
        if current:
            paragraphs.append(" ".join(current))
        return paragraphs
    return [text]


def _safe_stem(stem):
    name = "".join("_" if c in "/\\\0" else c for c in str(stem)).strip()
    if not name or name.startswith("."):
        name = "page" + name
    return name[:150]


def _png_size(path):
    """(width, height) of a PNG file, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def _extract_images(handler, page_no, page_dir, stem):
    """Puts the page's images into page_dir as PNG files, then the marker. Returns True when the marker is there."""
    marker = os.path.join(page_dir, MARKER)
    if os.path.exists(marker):
        return True  # an earlier reading of this page finished its images
    if not os.path.isdir(page_dir):
        os.mkdir(page_dir)  # one level only: the folders above belong to the application
    image_pages = handler.image_pages
    if image_pages is not None and page_no not in image_pages:
        with open(marker, "wb"):
            pass
        return True
    prefix = _safe_stem(stem) + "-" + str(page_no) + "-"
    # Leftovers of a reading that stopped halfway would be read twice; they are made again below.
    for name in os.listdir(page_dir):
        path = os.path.join(page_dir, name)
        if name.startswith(".extract-") and os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        elif name.startswith(prefix) and name.endswith(".png"):
            os.remove(path)
    # Pictures are written into a hidden folder first (the application ignores folders in a page folder) and
    # moved in whole, so nothing half-written is ever in the page folder.
    with tempfile.TemporaryDirectory(prefix=".extract-", dir=page_dir) as work:
        page = str(page_no + 1)
        _run(["pdfimages", "-q", "-f", page, "-l", page, "-png", handler.path, os.path.join(work, "img")],
             IMAGE_TIME_LIMIT, max_output=1 << 16, owner=handler)
        index = 0
        for name in sorted(os.listdir(work)):
            source = os.path.join(work, name)
            size = _png_size(source)
            if size is None or min(size) < MIN_IMAGE_SIDE:
                continue
            os.replace(source, os.path.join(page_dir, prefix + "%03d.png" % index))
            index += 1
    with open(marker, "wb"):
        pass
    return True


def _extract_images_reported(handler, page_no, page_dir, stem):
    try:
        return _extract_images(handler, page_no, os.fspath(page_dir), stem)
    except ProgramError as error:
        _diagnostic("images of page " + str(page_no) + " of " + handler.path + " not extracted: " + str(error))
        handler.given_up = handler.given_up or error.timed_out
    except OSError as error:
        _diagnostic("images of page " + str(page_no) + " of " + handler.path + " not extracted: " + str(error))
    return False


def list_image_pages(handler):
    """Lists the pages of the file that draw images, ahead of the first extract_page_images call.

    Returns their zero-based numbers in order, or None when they are not known.
    """
    if handler is None or not isinstance(handler, PdfDocumentHandler):
        return None
    # The two programs run side by side; the thread is joined before this returns.
    counting = threading.Thread(target=lambda: handler.page_count)
    counting.start()
    pages = handler.image_pages
    counting.join()
    if handler.page_count is None or pages is None:
        return None
    return sorted(int(page) for page in pages)


def cancel_programs(handler):
    """Ends the programs running for the handler's file, and gives its later calls nothing (quitting)."""
    if isinstance(handler, PdfDocumentHandler):
        handler.cancel()


def extract_page_images(handler, page_no, page_dir, stem):
    """Puts the images of page page_no (zero-based) into page_dir with their marker; True when the marker is there.

    Failures are printed and give False.
    """
    if handler is None or not page_dir:
        return False
    if not isinstance(handler, PdfDocumentHandler):
        handler = PdfDocumentHandler(handler)
    page_no = int(page_no)
    count = handler.page_count
    if count is None or page_no < 0 or page_no >= count:
        return False
    # A page the listing shows without images costs no program, so it gets its marker even when the file's programs
    # were given up on or cancelled.
    if handler.given_up and not handler.draws_no_images(page_no):
        return False
    return _extract_images_reported(handler, page_no, page_dir, stem)


def get_page_content(handler, page_no, split_level, page_dir, stem, keep_layout):
    """The passages of page page_no (zero-based) in page order; the page's images go into page_dir.

    split_level: 1 one passage per line, 2 per paragraph, 3 the whole page as one passage.
    keep_layout: True keeps the physical layout of the text (columns side by side) instead of reading order.
    Returns an empty list when the page cannot be read.
    """
    if handler is None:
        return []
    if not isinstance(handler, PdfDocumentHandler):
        handler = PdfDocumentHandler(handler)
    page_no = int(page_no)
    count = handler.page_count
    if handler.given_up or count is None or page_no < 0 or page_no >= count:
        return []
    try:
        passages = _split(_page_text(handler, page_no, bool(keep_layout)), int(split_level))
    except ProgramError as error:
        _diagnostic("page " + str(page_no) + " of " + handler.path + " has no text: " + str(error))
        handler.given_up = handler.given_up or error.timed_out
        passages = []
    if page_dir and not handler.given_up:
        _extract_images_reported(handler, page_no, page_dir, stem)
    return passages
