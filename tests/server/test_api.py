"""mivolo-server's API over a real socket: each endpoint, each refusal,
the batch form, and answers equal to mivolo --utf8's."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from serverproc import MODEL_DIR, Server, dev_text, program, wait_until

SAMPLE = "王小明在北京大学读书，去年夏天他去了上海。"


@pytest.fixture(scope="module")
def server():
    s = Server("--threads", "3", "--max-bytes", "200000", "--max-batch", "8",
               "--timeout", "2")
    yield s
    assert s.stop() == 0, s.log()


def mivolo_utf8(standard, text, tmp_path):
    source = tmp_path / ("in-%s.txt" % standard)
    target = tmp_path / ("out-%s.txt" % standard)
    source.write_bytes(text.encode())
    # mivolo reads its model from the current folder.
    run = subprocess.run([program("mivolo"), "--utf8", standard, str(source), str(target)],
                         cwd=MODEL_DIR, capture_output=True)
    assert run.returncode == 1, run.stderr
    return target.read_bytes().decode()


def markup_entities(markup):
    """(type, text) of each entity as the markup shows it."""
    return [(m.group(2), m.group(1))
            for m in re.finditer(r" \[([^\[\]]*?)\]/(PER|ORG|LOC) ", markup)]


def check_offsets(text, entities):
    for e in entities:
        assert set(e) == {"start", "end", "start_utf16", "end_utf16", "type", "text"}
        assert text[e["start"]:e["end"]] == e["text"]
        units = text.encode("utf-16-le")
        assert units[2 * e["start_utf16"]:2 * e["end_utf16"]].decode("utf-16-le") == e["text"]


def test_health(server):
    status, headers, body = server.request("GET", "/v1/health")
    assert status == 200
    assert headers["Content-Type"].startswith("application/json")
    answer = json.loads(body)
    assert answer["status"] == "ok"
    assert answer["standards"] == ["msra", "velka"]
    assert answer["workers"] == 3


def test_page_is_self_contained(server):
    status, headers, body = server.request("GET", "/")
    assert status == 200
    assert headers["Content-Type"].startswith("text/html")
    assert "default-src 'none'" in headers["Content-Security-Policy"]
    page = body.decode()
    for part in ['<label for="text">', '<textarea id="text"', '<select id="standard"',
                 '<button id="recognise"']:
        assert part in page
    # Offline: nothing is fetched from another host.
    assert not re.search(r"(src|href)\s*=\s*[\"']?(https?:)?//", page)
    assert "url(" not in page and "@import" not in page


@pytest.mark.parametrize("standard", ["msra", "velka"])
def test_dev_text_as_mivolo_utf8(server, standard, tmp_path):
    text = dev_text(standard, 300)
    status, answer = server.post("/v1/recognize", {"text": text, "standard": standard})
    assert status == 200
    assert answer["markup"] == mivolo_utf8(standard, text, tmp_path)
    entities = answer["entities"]
    assert entities, "the small models find no entity in the dev text"
    assert [(e["type"], e["text"]) for e in entities] == markup_entities(answer["markup"])
    check_offsets(text, entities)
    assert [e["start"] for e in entities] == sorted(e["start"] for e in entities)


@pytest.mark.parametrize("text", [
    "",
    "\n",
    "abc",
    "\ufeff" + SAMPLE,             # a byte-order mark counts one character
    "😀 " + SAMPLE + "\r\n" + SAMPLE,  # past the BMP: two UTF-16 units
    "A\u0000B" + SAMPLE,
])
def test_offsets_and_markup_of_odd_texts(server, text, tmp_path):
    status, answer = server.post("/v1/recognize", {"text": text, "standard": "msra"})
    assert status == 200
    check_offsets(text, answer["entities"])
    assert answer["markup"] == mivolo_utf8("msra", text, tmp_path)


def test_standard_ignores_case(server):
    status, answer = server.post("/v1/recognize", {"text": SAMPLE, "standard": "MSRA"})
    assert status == 200
    assert server.post("/v1/recognize", {"text": SAMPLE, "standard": "msra"})[1] == answer


def test_batch_equals_single_requests(server):
    texts = dev_text("msra", 5).splitlines() + ["", SAMPLE]
    status, answer = server.post("/v1/recognize/batch", {"texts": texts, "standard": "msra"})
    assert status == 200
    assert len(answer["results"]) == len(texts)
    for text, result in zip(texts, answer["results"]):
        assert server.post("/v1/recognize", {"text": text, "standard": "msra"}) == (200, result)
    assert server.post("/v1/recognize/batch", {"texts": [], "standard": "velka"}) == \
        (200, {"results": []})


@pytest.mark.parametrize("path,body,status,says", [
    ("/v1/recognize", b"{not json", 400, "invalid JSON"),
    ("/v1/recognize", b"", 400, "invalid JSON"),
    # The parser stops inside a character, which its message quotes.
    ("/v1/recognize", '{"text": é}'.encode(), 400, "invalid JSON"),
    ("/v1/recognize", '{"text": "a", "standard": 王}'.encode(), 400, "invalid JSON"),
    ("/v1/recognize", b'["text"]', 400, "JSON object"),
    ("/v1/recognize", b'{"standard": "msra"}', 400, "missing field \"text\""),
    ("/v1/recognize", b'{"text": 5, "standard": "msra"}', 400, "\"text\" must be a string"),
    ("/v1/recognize", b'{"text": ["a"], "standard": "msra"}', 400, "\"text\" must be a string"),
    ("/v1/recognize", b'{"text": "a"}', 400, "\"standard\" must be a string"),
    ("/v1/recognize", b'{"text": "a", "standard": 1}', 400, "\"standard\" must be a string"),
    ("/v1/recognize", b'{"text": "a", "standard": "pku"}', 400, "unknown standard"),
    ("/v1/recognize", b'{"text": "a", "standard": "msra\\u0000x"}', 400, "unknown standard"),
    ("/v1/recognize", b'{"text": "a\xff\xfe", "standard": "msra"}', 400, "not valid UTF-8"),
    ("/v1/recognize", b'{"text": "\xed\xa0\x80", "standard": "msra"}', 400, "not valid UTF-8"),
    ("/v1/recognize", b'{"text": "\xc0\xaf", "standard": "msra"}', 400, "not valid UTF-8"),
    # A lone surrogate escape stands for no character.
    ("/v1/recognize", b'{"text": "\\ud800", "standard": "msra"}', 400, "invalid JSON"),
    ("/v1/recognize/batch", b'{"text": "a", "standard": "msra"}', 400, "missing field \"texts\""),
    ("/v1/recognize/batch", b'{"texts": "a", "standard": "msra"}', 400, "array of strings"),
    ("/v1/recognize/batch", b'{"texts": ["a", 2], "standard": "msra"}', 400, "array of strings"),
    ("/v1/recognize/batch", json.dumps({"texts": ["a"] * 9, "standard": "msra"}).encode(),
     413, "at most 8"),
    ("/v1/recognize", json.dumps({"text": "x" * 200001, "standard": "msra"}).encode(),
     413, "too large"),
    # Deep nesting is parsed and freed without deep recursion.
    ("/v1/recognize", b"[" * 90000 + b"]" * 90000, 400, "JSON object"),
    ("/v1/recognize", b'{"text": "a", "standard": "msra", "x": ' + b"[" * 90000 + b"]" * 90000 + b"}",
     200, None),
    ("/v1/nothing", b"{}", 404, "not found"),
])
def test_refusals_and_limits(server, path, body, status, says):
    got, headers, data = server.request("POST", path, body)
    assert got == status
    assert headers["Content-Type"].startswith("application/json")
    if says is not None:
        assert says in json.loads(data)["error"]


def test_wrong_method_and_unknown_path(server):
    for method, path in [("GET", "/v1/recognize"), ("GET", "/nothing"), ("DELETE", "/v1/health")]:
        status, _, data = server.request(method, path)
        assert 400 <= status < 500
        assert "error" in json.loads(data)


def test_concurrent_requests_keep_their_answers(server):
    texts = dev_text("msra", 40).splitlines()
    expected = {t: server.post("/v1/recognize", {"text": t, "standard": "msra"})[1] for t in texts}
    failures = []

    def client(offset):
        for i in range(len(texts)):
            t = texts[(i + offset) % len(texts)]
            got = server.post("/v1/recognize", {"text": t, "standard": "msra"})
            if got != (200, expected[t]):
                failures.append(t)

    threads = [threading.Thread(target=client, args=(k * 7,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_more_connections_than_recognisers_share_them():
    # Eight clients, each on a kept-alive connection of its own, and one
    # recogniser: every request waits its turn for it and gets its own answer.
    s = Server("--threads", "1", "--connections", "8")
    try:
        texts = dev_text("msra", 20).splitlines()
        expected = {t: s.post("/v1/recognize", {"text": t, "standard": "msra"})[1]
                    for t in texts}
        failures = []

        def client(offset):
            conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
            for i in range(len(texts)):
                t = texts[(i + offset) % len(texts)]
                conn.request("POST", "/v1/recognize",
                             json.dumps({"text": t, "standard": "msra"}),
                             {"Content-Type": "application/json"})
                r = conn.getresponse()
                if (r.status, json.loads(r.read())) != (200, expected[t]):
                    failures.append(t)
            conn.close()

        threads = [threading.Thread(target=client, args=(k * 3,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []
    finally:
        assert s.stop() == 0, s.log()


def test_stalled_client_is_cut_off_and_others_served(server):
    stalled = socket.create_connection(("127.0.0.1", server.port))
    stalled.sendall(b"POST /v1/recognize HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")
    stalled.settimeout(30)
    # Others are answered while it stalls.
    assert server.post("/v1/recognize", {"text": SAMPLE, "standard": "msra"})[0] == 200
    # The server gives up on it after its read timeout (2 s): the
    # connection ends, with no answer or with an error status.
    reply = b""
    while True:
        chunk = stalled.recv(4096)
        if not chunk:
            break
        reply += chunk
    stalled.close()
    assert reply == b"" or re.match(rb"HTTP/1\.1 4\d\d", reply)


def test_metrics(server):
    server.post("/v1/recognize", {"text": SAMPLE, "standard": "velka"})
    server.post("/v1/recognize/batch", {"texts": [SAMPLE], "standard": "msra"})
    server.request("POST", "/v1/recognize", b"{")
    # Refused by the HTTP library before any handler: counted all the same.
    server.request("POST", "/v1/recognize", b" " * 200001)
    status, headers, body = server.request("GET", "/metrics")
    assert status == 200
    assert headers["Content-Type"].startswith("text/plain")
    text = body.decode()
    counts = dict(re.findall(r'^mivolo_server_requests_total\{status="(\d+)"\} (\d+)$', text, re.M))
    assert int(counts["200"]) >= 1 and int(counts["400"]) >= 1 and int(counts["413"]) >= 1
    assert "# TYPE mivolo_server_request_duration_seconds histogram" in text
    buckets = [int(v) for v in re.findall(
        r'^mivolo_server_request_duration_seconds_bucket\{le="[^"]+"\} (\d+)$', text, re.M)]
    assert buckets == sorted(buckets) and buckets[-1] >= 2
    assert re.search(r'^mivolo_server_request_duration_seconds_bucket\{le="\+Inf"\} ', text, re.M)
    count = re.search(r"^mivolo_server_request_duration_seconds_count (\d+)$", text, re.M)
    assert int(count.group(1)) == buckets[-1]
    chars = dict(re.findall(r'^mivolo_server_characters_total\{standard="(\w+)"\} (\d+)$', text, re.M))
    assert int(chars["velka"]) >= len(SAMPLE) and int(chars["msra"]) >= len(SAMPLE)


def test_sigterm_finishes_the_request_in_flight():
    s = Server("--threads", "2")
    # About 3 MB: long enough to be in flight when the signal comes.
    text = dev_text("msra", 1000) * 20
    answers = []

    def client():
        answers.append(s.post("/v1/recognize", {"text": text, "standard": "msra"}))

    worker = threading.Thread(target=client)
    started = time.monotonic()
    worker.start()
    time.sleep(0.2)
    s.process.send_signal(signal.SIGTERM)
    worker.join()
    print("answered %.2f s after it was sent" % (time.monotonic() - started))
    assert s.stop() == 0, s.log()
    assert len(answers) == 1 and answers[0][0] == 200
    assert answers[0][1]["markup"].count("\n") == text.count("\n")
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", s.port), timeout=5).close()


def test_sigint_when_idle():
    s = Server()
    assert s.request("GET", "/v1/health")[0] == 200
    assert s.stop(signal.SIGINT) == 0, s.log()


@pytest.mark.parametrize("args,code,says", [
    (["--help"], 0, "Usage: mivolo-server"),
    (["--version"], 0, "mivolo-server "),
    (["--port"], 2, "--port needs a value"),
    (["--port", "65536"], 2, "illegal port 65536"),
    (["--port", "-1"], 2, "illegal port -1"),
    (["--threads", "0"], 2, "illegal thread count 0"),
    (["--connections", "0"], 2, "illegal connection count 0"),
    (["--max-bytes", "12x"], 2, "illegal byte limit 12x"),
    (["--bogus"], 2, "unknown option --bogus"),
])
def test_command_line(args, code, says):
    run = subprocess.run([program("mivolo-server")] + args, capture_output=True, timeout=60)
    assert run.returncode == code
    assert says in (run.stdout + run.stderr).decode()


def test_missing_models(tmp_path):
    run = subprocess.run([program("mivolo-server"), "--port", "0", "--models", str(tmp_path)],
                         capture_output=True, timeout=60)
    assert run.returncode == 1
    assert "cannot load the msra model" in run.stderr.decode()
    assert b"Listening" not in run.stdout


def test_port_in_use_or_bad_host_fail_at_start():
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    try:
        for args in (["--port", str(taken.getsockname()[1])],
                     ["--port", "0", "--host", "256.0.0.1"]):
            run = subprocess.run([program("mivolo-server"), "--models", MODEL_DIR] + args,
                                 capture_output=True, timeout=300)
            assert run.returncode == 1
            assert "cannot listen on" in run.stderr.decode()
            assert b"Listening" not in run.stdout
    finally:
        taken.close()
