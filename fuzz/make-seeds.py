#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/<target>/corpus). Seeds are small, valid examples of what each
reader meets; the fuzzer derives the hostile variants. Re-run after changing a seed; the files are committed."""
import os
import struct
import zipfile
import io

ROOT = os.path.dirname(os.path.abspath(__file__))


def varint(n):
    n &= (1 << 64) - 1
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def field(number, value):
    """One protobuf field: ints and bools as varints, str/bytes length-delimited."""
    if isinstance(value, bool):
        return varint(number << 3) + varint(int(value))
    if isinstance(value, int):
        return varint(number << 3) + varint(value)
    if isinstance(value, str):
        value = value.encode()
    return varint((number << 3) | 2) + varint(len(value)) + value


def message(*fields):
    return b"".join(field(n, v) for n, v in fields if v not in (None, "", 0, False))


def write(target, name, data):
    folder = os.path.join(ROOT, target, "corpus")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- store file: one switch byte, then the record -----------------------------------------------------------------
CHAT_A = "6F1A2B3C-0000-4000-8000-00000000000A"
CHAT_B = "6F1A2B3C-0000-4000-8000-00000000000B"
CHAT_C = "6F1A2B3C-0000-4000-8000-00000000000C"


def page(no, finished, total=1, parsed=1):
    return message((1, no), (2, finished), (3, total), (4, parsed))


def pdf_file(name, pages, finished):
    parsed = message((1, finished), (2, len(pages))) + b"".join(field(3, p) for p in pages)
    path = "/home/user/Documents/" + name
    return message((1, "file://" + path), (2, name), (3, 1700000000), (4, 12345), (5, path), (7, 2)) + field(8, parsed)


def chat(chat_id, kind, files, finished):
    return message((1, chat_id), (2, kind), (4, 4), (5, 2), (6, finished)) + field(3, b"".join(varint(f) for f in files))


def store_record(chats, files, show, focus, maps):
    out = message((1, 1000000), (2, focus), (3, True), (4, len(files)), (5, 1))
    out += field(6, b"".join(varint(s) for s in show))
    out += b"".join(field(7, c) for c in chats) + b"".join(field(8, f) for f in files)
    for number, key, value in maps:
        entry = field(1, key) + (field(2, value) if isinstance(value, str) else varint(16) + varint(value))
        out += field(number, entry)
    return out


files = [pdf_file("a.pdf", [page(0, True), page(1, True)], True),
         pdf_file("b.pdf", [page(0, True), page(1, False, 2, 0)], False),
         pdf_file("c.pdf", [], False)]
chats = [chat(CHAT_A, 0, [0], True), chat(CHAT_B, 1, [1, 2], False), chat(CHAT_C, 0, [2], False)]
maps = [(9, "/home/user/Documents/a.pdf", CHAT_A), (9, "/home/user/Documents/c.pdf", CHAT_C),
        (10, "/home/user/Documents/a.pdf", 0), (10, "/home/user/Documents/b.pdf", 1),
        (10, "/home/user/Documents/c.pdf", 2), (11, "/home/user/Documents/folder", CHAT_B),
        (12, CHAT_A, 0), (12, CHAT_B, 1), (12, CHAT_C, 2)]
record = store_record(chats, files, [2, 0, 1], 1, maps) + field(13, "plugin-doc-1")
write("store_file", "three-chats", bytes([0x0E, 0x01]) + record)
write("store_file", "three-chats-no-reader", bytes([0x02 | 0xF0, 0x01]) + record)
write("store_file", "three-chats-missing-documents", bytes([0x0E, 0x00]) + record)
write("store_file", "unfinished-without-folders", bytes([0x0C, 0x01]) + store_record(chats[1:2], files, [0], 0, []))
write("store_file", "empty-record", bytes([0x00, 0x00]))
write("store_file", "raw-not-a-multiple-of-16", bytes([0x01, 0x00]) + b"\x13" * 21)
# Found by fuzzing: an unfinished document whose saved page count (2^31 - 1) the PDF reader cannot check.
parsed = message((1, False), (2, 2**31 - 1))
huge = message((1, "file:///"), (2, "root.pdf"), (5, "/"), (7, 1)) + field(8, parsed)
write("store_file", "unfinished-document-claims-2g-pages",
      bytes([0x0A, 0x00]) + message((1, 1000000), (4, 1)) + field(6, varint(0))
      + field(7, message((1, CHAT_B), (2, 0)) + field(3, varint(0))) + field(8, huge))

# --- configuration file: one switch byte, then the record ---------------------------------------------------------
local = message((1, "bartowski/Llama-3.2-3B-Instruct-GGUF"), (2, "Llama-3.2-3B-Instruct-Q8_0.gguf"),
                (3, "llama-3.2-3b"), (4, True), (5, True))
unknown = message((1, "someone/else"), (2, "x.gguf"), (3, "not-built-in"), (4, True))
config = message((1, "1.8.7"), (6, "Local LLM"), (7, "llama-3.2-3b"), (8, True), (9, True), (13, True),
                 (20, "sk-test-openai"), (21, "sk-test-claude"), (22, "test-gemini"))
config += field(10, local) + field(10, unknown)
write("config_file", "local-model-selected", bytes([0]) + config)
write("config_file", "other-version", bytes([0]) + message((1, "1.0.0"), (6, "OpenAI"), (7, "gpt-4o")))
write("config_file", "unknown-fields", bytes([0]) + message((1, "1.8.7"), (99, "kept?")))
write("config_file", "raw-garbage", bytes([1]) + bytes(range(48)))

# --- stream readers: reader byte, cut seed byte, then the body ----------------------------------------------------
openai = (b'data: {"choices":[{"delta":{"content":"Hel"},"finish_reason":null}]}\r\n\r\n'
          b'data: {"choices":[{"delta":{"content":"lo","reasoning":null}}]}\n\n'
          b': keep-alive\n'
          b'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n')
claude = (b'event: message_start\ndata: {"type":"message_start","message":{}}\n\n'
          b'event: content_block_delta\ndata: {"type":"content_block_delta","delta":{"type":"text_delta",'
          b'"text":"Hi"}}\n\nevent: ping\ndata: {"type":"ping"}\n\n'
          b'event: message_stop\ndata: {"type":"message_stop"}\n\n')
claude_error = b'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n'
gemini = (b'data: {"candidates":[{"content":{"parts":[{"text":"One "},{"text":"two"}],"role":"model"}}]}\r\n\r\n'
          b'data: {"candidates":[{"content":{"parts":[{"text":"."}]},"finishReason":"STOP"}]}\r\n\r\n')
gemini_blocked = b'data: {"promptFeedback":{"blockReason":"SAFETY"}}\n\n'
openai_error = (b'data: {"choices":[{"delta":{"content":"Par"},"finish_reason":null}]}\n\n'
                b'data: {"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}}\n\n')
openai_whole = (b'{\n  "object": "chat.completion",\n  "choices": [{"index": 0, "message": {"role": "assistant", '
                b'"content": "Whole"}, "finish_reason": "stop"}]\n}\n')
write("stream_readers", "openai", bytes([0, 7]) + openai)
write("stream_readers", "openai-error", bytes([0, 3]) + openai_error)
write("stream_readers", "openai-whole", bytes([0, 11]) + openai_whole)
write("stream_readers", "claude", bytes([1, 3]) + claude)
write("stream_readers", "claude-error", bytes([1, 9]) + claude_error)
write("stream_readers", "gemini", bytes([2, 5]) + gemini)
write("stream_readers", "gemini-blocked", bytes([2, 1]) + gemini_blocked)

# --- download program output: reading byte, then the output -------------------------------------------------------
write("program_output", "listing-gguf", bytes([0]) + b"gguf:Llama-3.2-3B-Instruct-Q8_0.gguf\n")
write("program_output", "listing-many", bytes([0]) + b"mul_gguf:a-00001-of-00002.gguf:a-00002-of-00002.gguf\n")
write("program_output", "listing-empty", bytes([0]) + b"empty\n")
write("program_output", "size", bytes([1]) + b"\n3421900000\n")
write("program_output", "ls-line", bytes([2]) + struct.pack("<d", 3421900000.0)
      + b"-rw-r--r-- 1 user user 1048576 Jan  1 12:00 x.gguf.incomplete\n")
write("program_output", "percent", bytes([3]) + struct.pack("<dd", 512.0, 2048.0))

# --- archive unpacker ---------------------------------------------------------------------------------------------
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo("bin/huggingface_download", date_time=(2024, 1, 1, 0, 0, 0))
    info.external_attr = 0o100755 << 16
    info.create_system = 3
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, b"#!/bin/sh\necho download\n" * 4)
    z.writestr(zipfile.ZipInfo("bin/README", date_time=(2024, 1, 1, 0, 0, 0)), b"a program\n")
write("unzip", "real-archive", bytes([1]) + buffer.getvalue())
# Structured: count, then per entry: name choice, data (length word + bytes), bomb flag, shape, mode choice.
def entry(choice, data, shape, mode_choice, bomb=False, declared=None):
    out = bytes([choice]) + struct.pack("<I", len(data)) + data + bytes([1 if bomb else 0])
    if bomb:
        out += struct.pack("<H", 4000)
    out += bytes([shape])
    if declared is not None:
        out += struct.pack("<I", declared)
    return out + bytes([mode_choice])
write("unzip", "program-and-escape", bytes([0, 2]) + entry(0, b"program", 1, 1) + entry(1, b"escape", 0, 0))
write("unzip", "link-and-folder", bytes([0, 2]) + entry(4, b"", 0, 3) + entry(11, b"link target", 0, 2))
write("unzip", "lying-size", bytes([0, 1]) + entry(11, b"short", 2, 0, declared=1 << 30))

# --- PDF worker framing: side byte, then the stream ---------------------------------------------------------------
def frame(kind, payload=b""):
    return struct.pack("<I", len(payload) + 1) + bytes([kind]) + payload
requests = frame(ord("O"), b"/any/path.pdf") + frame(ord("T"), struct.pack("<i", 0)) \
    + frame(ord("T"), struct.pack("<i", 7)) + frame(ord("C"))
write("pdf_framing", "worker-requests", bytes([0]) + requests)
write("pdf_framing", "worker-oversized-frame", bytes([0]) + struct.pack("<I", 0xFFFFFFF0) + b"T")
replies = frame(0, struct.pack("<i", 3)) + frame(0, b"page text") + frame(5, b"no such page")
write("pdf_framing", "application-replies", bytes([1]) + replies)
write("pdf_framing", "application-cut-reply", bytes([1]) + struct.pack("<I", 100) + b"\x00partial")

# --- stored conversations: the user-defaults text ------------------------------------------------------------------
write("conversations", "two-conversations",
      b'[{"id":"6F1A2B3C-0000-4000-8000-00000000000A","title":"New Chat","dialogs":[{"id":'
      b'"6F1A2B3C-0000-4000-8000-0000000000D1","backendLLM":"deepseek-v3","userMessage":"What is in the paper?",'
      b'"botMessage":"It is about glaciers."},{"id":"6F1A2B3C-0000-4000-8000-0000000000D2","backendLLM":"gpt-4o",'
      b'"userMessage":"And?","botMessage":"","errorMsg":"Invalid response."}]},'
      b'{"id":"6F1A2B3C-0000-4000-8000-00000000000B","title":"Notes","dialogs":[]}]')
write("conversations", "one-bad-dialog",
      b'[{"id":"6f1a2b3c-0000-4000-8000-00000000000a","title":"t","dialogs":[{"id":"not-a-uuid"},'
      b'{"id":"6F1A2B3C-0000-4000-8000-0000000000D1","backendLLM":"x","userMessage":"q","botMessage":"a"}]}]')
write("conversations", "not-a-list", b'{"conversations":[]}')
write("conversations", "empty-list", b"[]")

# --- plug-in request bodies: route index (registration order), two bytes of length, the body; up to four -------
ROUTES = ["/getSupportedLLMs", "/getLatestLLMs", "/setLLMApiKey", "/selectModel", "/getCurrentModel", "/add",
          "/search", "/getLocalModelDownloadProgress", "/getTextEmbeddings", "/isDocumentExist"]


def requests(*pairs):
    out = b""
    for route, body in pairs:
        out += bytes([ROUTES.index(route)]) + struct.pack("<H", len(body)) + body
    return out


add = (b'{"doc_id":"zotero-1","text$string":["Glaciers carve valleys.","Otters eat fish."],'
       b'"page$int":[1,2],"score$float":[0.5,1.25]}')
search = (b'{"doc_id":"zotero-1","publisher":"OpenAI","model":"chatgpt-4o-latest","query":"glaciers",'
          b'"topn":5,"show_fields":"text-string:page-int:score-float:"}')
write("plugin_bodies", "add-then-search", requests(("/add", add), ("/search", search),
                                                  ("/isDocumentExist", b'{"doc_id":"zotero-1"}')))
write("plugin_bodies", "add-columns-differ", requests(("/add", b'{"doc_id":"d","text$string":["a","b"],"n$int":[1]}')))
write("plugin_bodies", "add-bad-id", requests(("/add", b'{"doc_id":"../x","text$string":["a"]}')))
write("plugin_bodies", "keys-and-model", requests(
    ("/setLLMApiKey", b'{"publisher":"OpenAI","API_KEY":"sk-test"}'),
    ("/selectModel", b'{"publisher":"Local LLM","model":"llama-3.2-3b"}'),
    ("/getCurrentModel", b"{}"), ("/getSupportedLLMs", b"")))
write("plugin_bodies", "progress-and-embeddings", requests(
    ("/getLocalModelDownloadProgress", b'{"publisher":"Local LLM","model":"gemma-3-12b"}'),
    ("/getTextEmbeddings", b'{"texts":["glaciers move","",7]}'), ("/getLatestLLMs", b"not json")))

# --- PDF reading: small hand-written documents --------------------------------------------------------------------
def pdf(objects):
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def content(text):
    stream = b"BT /F1 12 Tf 20 50 Td (" + text + b") Tj ET"
    return b"<</Length %d>>\nstream\n" % len(stream) + stream + b"\nendstream"


one_page = pdf([b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
                b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 100]/Resources<</Font<</F1 4 0 R>>>>/Contents 5 0 R>>",
                b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>", content(b"Hello from a small document")])
two_pages = pdf([b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R 6 0 R]/Count 2>>",
                 b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 100]/Resources<</Font<</F1 4 0 R>>>>/Contents 5 0 R>>",
                 b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>", content(b"First page"),
                 b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 100]/Resources<</Font<</F1 4 0 R>>>>/Contents 7 0 R>>",
                 content(b"Second page")])
write("pdf_reading", "one-page", one_page)
write("pdf_reading", "two-pages", two_pages)
write("pdf_reading", "no-xref", one_page[: one_page.index(b"xref")] + b"trailer<</Root 1 0 R>>\n%%EOF\n")

# --- plug-in server request heads: what a client sends on one connection ------------------------------------------
# The heads of tests/pluginapi/RequestHeadTest.cpp, then whole connections with bodies and several requests.
HEADS = {
    "get": b"GET /getCurrentModel HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n",
    "bare-line-feeds": b"PATCH /search?q=a%20b HTTP/1.0\nx-One:  a \t\nX-Two:\n\n",
    "high-bytes-target": b"GET /\x7f\xc3\xa9 HTTP/1.1\r\nX-A: a\tb\r\n\r\n",
    "equal-lengths": b"POST /add HTTP/1.1\r\nContent-Length: 12\r\nCONTENT-LENGTH: 012\r\nConnection: keep-alive\r\n\r\n",
    "chunked-expect": b"PUT /add HTTP/1.1\r\nTransfer-Encoding: Chunked\r\nExpect: 100-Continue\r\n\r\n",
    "huge-length": b"POST /add HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
    "own-refusal-header": b"GET / HTTP/1.1\r\nx-vellumbright-refused: 413\r\n\r\n",
    "oversize": b"GET / HTTP/1.1\r\nX-Pad: " + b"a" * 1100 + b"\r\n\r\n",
    "no-version": b"GET /\r\n\r\n",
    "nul-in-method": b"G\0T / HTTP/1.1\r\n\r\n",
    "two-spaces": b"GET  / HTTP/1.1\r\n\r\n",
    "control-in-target": b"GET /a\x01z HTTP/1.1\r\n\r\n",
    "http2": b"GET / HTTP/2.0\r\n\r\n",
    "cr-before-line-end": b"GET / HTTP/1.1\r\r\n\r\n",
    "folded-line": b"GET / HTTP/1.1\r\nX-A: a\r\n  b\r\n\r\n",
    "nul-in-name": b"GET / HTTP/1.1\r\nContent-Length\0: 5\r\n\r\n",
    "control-in-value": b"GET / HTTP/1.1\r\nX-A: a\rz\r\n\r\n",
    "bad-length": b"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n",
    "two-lengths": b"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n",
    "gzip": b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
    "length-with-chunked": b"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
}
for name, head in HEADS.items():
    write("request_heads", "head-" + name, head)
write("request_heads", "keep-alive-three",
      b"\r\nPOST /search HTTP/1.1\r\nContent-Length: 15\r\n\r\n{\"query\": \"a\"}\n"
      b"GET /getCurrentModel HTTP/1.1\r\n\r\n"
      b"HEAD / HTTP/1.0\r\nConnection: close\r\n\r\n")
write("request_heads", "chunked-body",
      b"DELETE /add HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
      b"5;ext=1\r\n{\"a\":\r\n3\r\n 1}\r\n0\r\nTrailer: x\r\n\r\n"
      b"GET / HTTP/1.1\r\n\r\n")
write("request_heads", "chunked-over-limit",
      b"POST /add HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n1001\r\n" + b"x" * 64)
write("request_heads", "length-over-limit",
      b"POST /add HTTP/1.1\r\nContent-Length: 4097\r\nConnection: keep-alive\r\n\r\n" + b"x" * 64)
write("request_heads", "cut-body", b"POST /add HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc")
