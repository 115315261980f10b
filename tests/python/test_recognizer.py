"""orvel.Recognizer: entities and markup of Python strings, as mivolo
--utf8 finds them, with positions in the string."""

import os
import re
import threading

import pytest

import orvel
from conftest import program, run, runs_without_the_gil

MODELS = os.environ.get("ORVEL_NER_MODEL_DIR", "")

# News-like lines; the second of each standard holds characters the
# standard's encoding lacks (an emoji, a CJK extension B character, and
# for Big5 simplified forms), a blank and CR LF.
TEXTS = {
    "msra": [
        "中华人民共和国国务院总理李鹏今天在北京人民大会堂会见了美国客人。\n",
        "😀张三在𠀋上海市工作，\r\n他说：“我爱 北京天安门。”李四去了南京。",
    ],
    "velka": [
        "中華民國總統在臺北會見了美國國務卿。\n",
        "😀張三在上海市工作，这里没有繁体\r\n他說：“我愛 北京天安門。”李四去了南京。",
    ],
}


@pytest.fixture(scope="module", params=["msra", "velka"])
def standard(request):
    if not os.path.isfile(os.path.join(MODELS, "model-%s3ne" % request.param)):
        pytest.fail("no test models in ORVEL_NER_MODEL_DIR=%r" % MODELS)
    return request.param


@pytest.fixture(scope="module")
def recognizer(standard):
    return orvel.Recognizer(standard, model_dir=MODELS)


def mivolo_utf8(standard, text, tmp_path):
    source = tmp_path / "in.txt"
    source.write_bytes(text.encode("utf-8", "surrogatepass"))
    out = run([program("mivolo"), "--utf8", standard, str(source), str(tmp_path / "out.txt")],
              cwd=MODELS)
    assert out.returncode == 1, out.stderr
    return (tmp_path / "out.txt").read_bytes().decode("utf-8", "surrogatepass")


def entities_of_markup(markup):
    """(type, surface) of every entity that the markup shows: a " [" that
    no "]/TYPE " closes before the next one opens is no entity."""
    return [(t, s.replace(" ", "")) for s, t in re.findall(r" \[([^\[\]]*)\]/(PER|ORG|LOC) ", markup)]


def test_markup_is_mivolo_utf8_output(standard, recognizer, tmp_path):
    for text in TEXTS[standard] + ["".join(TEXTS[standard])]:
        assert recognizer.markup(text) == mivolo_utf8(standard, text, tmp_path)


def test_entities_are_positions_in_the_string(standard, recognizer):
    text = "".join(TEXTS[standard])
    entities = recognizer.recognize(text)
    assert entities, "the test models find some entity"
    for e in entities:
        assert isinstance(e, orvel.Entity) and isinstance(e, tuple)
        assert text[e.start:e.end] == e.surface
        assert e.type in ("PER", "ORG", "LOC") and e.start < e.end
    starts = [e.start for e in entities]
    assert starts == sorted(starts)
    # The same entities the markup shows.
    assert [(e.type, e.surface) for e in entities] == entities_of_markup(recognizer.markup(text))


def test_positions_shift_with_what_comes_before(recognizer, standard):
    text = TEXTS[standard][0]
    plain = recognizer.recognize(text)
    # Characters of one, two and four UTF-8 bytes, and one the encoding
    # lacks, before the same line.
    prefix = "a\u00e9\u4e00\U0001F600\n"
    shifted = recognizer.recognize(prefix + text)
    assert [(e.start + len(prefix), e.end + len(prefix), e.type, e.surface) for e in plain] == \
        [tuple(e) for e in shifted]


def _cut(path):
    path.write_bytes(path.read_bytes()[:len(path.read_bytes()) // 2])


def _utf8(path):
    path.write_bytes(path.read_bytes().decode("gbk").encode("utf-8"))


def _fifo(path):
    path.unlink()
    os.mkfifo(path)


@pytest.mark.parametrize("manifest", [True, False])
@pytest.mark.parametrize("name,spoil,message", [
    ("model-msra3ne.clusters", _cut, r"model-msra3ne\.clusters: .*cut short"),
    ("model-msra3ne.dict", lambda p: p.write_bytes(b""), r"model-msra3ne\.dict: "),
    ("model-msra3ne.dict", _utf8, r"model-msra3ne\.dict: "),
    ("model-msra3ne.dict", _fifo, r"model-msra3ne\.dict: not a regular file"),
])
def test_bad_side_files_raise_naming_them(tmp_path, manifest, name, spoil, message):
    for side in ("model-msra3ne", "model-msra3ne.dict", "model-msra3ne.clusters",
                 "model-msra3ne.sides"):
        if side.endswith(".sides") and not manifest:
            continue
        (tmp_path / side).write_bytes(open(os.path.join(MODELS, side), "rb").read())
    orvel.Recognizer("msra", model_dir=tmp_path)
    spoil(tmp_path / name)
    with pytest.raises(orvel.OrvelError, match=message):
        orvel.Recognizer("msra", model_dir=tmp_path)


@pytest.mark.parametrize("text", ["", "\n", "\r\n", "   ", "abc", "\ufeff", "\U0010ffff"])
def test_texts_without_entities(recognizer, text):
    assert recognizer.recognize(text) == []
    assert isinstance(recognizer.markup(text), str)


# A lone surrogate has no UTF-8 form: refused as everywhere in the package,
# wherever it stands.
@pytest.mark.parametrize("text, index", [("\ud800", 0), ("李\ud800鹏在北京", 1),
                                         ("北京\n\udfff", 3), ("\U0001F600\udc80", 1)])
def test_lone_surrogates_are_refused(recognizer, text, index):
    for call in (recognizer.recognize, recognizer.markup):
        with pytest.raises(ValueError, match=r"text holds a lone surrogate \(U\+D[89A-F][0-9A-F]{2} "
                                             r"at index %d\)" % index):
            call(text)
    assert recognizer.recognize("北京") is not None


def test_byte_order_mark_is_skipped_but_counted(recognizer, standard):
    text = TEXTS[standard][0]
    with_bom = recognizer.recognize("\ufeff" + text)
    assert [(e.start - 1, e.end - 1, e.type) for e in with_bom] == \
        [(e.start, e.end, e.type) for e in recognizer.recognize(text)]


def test_standard_any_case(standard):
    r = orvel.Recognizer(standard.upper(), model_dir=MODELS)
    assert r.standard == standard
    assert r.model == os.path.join(MODELS, "model-%s3ne" % standard)


def test_the_gil_is_released_while_recognising(recognizer, standard):
    text = "".join(TEXTS[standard]) * 600
    assert runs_without_the_gil(lambda: recognizer.recognize(text))


def test_threads_share_one_recognizer(recognizer, standard):
    text = "".join(TEXTS[standard]) * 5
    expected = recognizer.recognize(text)
    failures = []

    def work():
        for _ in range(10):
            if recognizer.recognize(text) != expected:
                failures.append("differs")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


@pytest.mark.parametrize("args, error, message", [
    (("gb2312",), orvel.OrvelError, "illegal standard ID: gb2312"),
    (("",), orvel.OrvelError, "illegal standard ID"),
    (("msra", "/no/such/dir"), orvel.OrvelError, "/no/such/dir/model-msra3ne"),
    (("ms\0ra",), orvel.OrvelError, "NUL"),
    ((None,), TypeError, "."),
])
def test_bad_arguments_raise(args, error, message):
    with pytest.raises(error, match=message):
        orvel.Recognizer(*args)


def test_wrong_or_broken_model_raises(tmp_path):
    (tmp_path / "model-msra3ne").write_bytes(b"\0" * 100)
    with pytest.raises(orvel.OrvelError):
        orvel.Recognizer("msra", model_dir=tmp_path)


def test_velka_model_needs_its_cascade_model(tmp_path):
    # The velka test model reads the cascade column, as the shipped one
    # does, so the tests above go through the cascade's pass.
    for name in ("model-velka3ne", "model-velka3ne.dict"):
        (tmp_path / name).write_bytes(open(os.path.join(MODELS, name), "rb").read())
    with pytest.raises(orvel.OrvelError, match="cannot open the cascade model .*model-velka3ne.cascade"):
        orvel.Recognizer("velka", model_dir=tmp_path)
    cascade = open(os.path.join(MODELS, "model-velka3ne.cascade"), "rb").read()
    (tmp_path / "model-velka3ne.cascade").write_bytes(cascade)
    text = "".join(TEXTS["velka"])
    assert orvel.Recognizer("velka", model_dir=tmp_path).markup(text) == \
        orvel.Recognizer("velka", model_dir=MODELS).markup(text)


@pytest.mark.parametrize("text", [b"\xe4\xb8\xad", 3, None, ["中"]])
def test_text_must_be_str(recognizer, text):
    with pytest.raises(TypeError, match="text must be str"):
        recognizer.recognize(text)
    with pytest.raises(TypeError, match="text must be str"):
        recognizer.markup(text)


@pytest.mark.parametrize("model_dir", [None, ""])
def test_without_model_dir_the_environment_then_the_current_folder(
        standard, model_dir, monkeypatch, tmp_path):
    expected = os.path.join(MODELS, "model-%s3ne" % standard)
    monkeypatch.setenv("ORVEL_MODEL_DIR", MODELS)
    assert orvel.Recognizer(standard, model_dir).model == expected
    monkeypatch.delenv("ORVEL_MODEL_DIR")
    monkeypatch.chdir(MODELS)
    assert orvel.Recognizer(standard, model_dir).model == "model-%s3ne" % standard
    monkeypatch.chdir(tmp_path)
    with pytest.raises(orvel.OrvelError, match="model-%s3ne" % standard):
        orvel.Recognizer(standard, model_dir)


def test_a_given_model_dir_wins_over_the_environment(monkeypatch, tmp_path):
    monkeypatch.setenv("ORVEL_MODEL_DIR", str(tmp_path))
    r = orvel.Recognizer("msra", model_dir=MODELS)
    assert r.model == os.path.join(MODELS, "model-msra3ne")
