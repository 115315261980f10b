"""Posts as users have them: emoji and characters that GBK or Big5 lack,
inside and beside names, leave the entities around them as they are under
mivolo --utf8 (the small test models)."""

import os
import re

import pytest

from conftest import program, run

MODELS = os.environ.get("ORVEL_NER_MODEL_DIR", "")

# Characters the encodings lack, of one to several code points.
INSERTS = {
    "emoji": "\U0001F600",
    "skin tone": "\U0001F44D\U0001F3FB",
    "zwj family": "\U0001F468\u200D\U0001F469\u200D\U0001F467",
    "flag": "\U0001F1E8\U0001F1F3",
    "heart vs16": "\u2764\uFE0F",
    "extension b": "\U0002000B",
    "three emoji": "\U0001F602\U0001F602\U0001F602",
}

# Posts, with "{}" where the characters go; "inside" marks an insertion
# within a name, whose entity then holds them: one code point there, as a
# name of two characters does not stretch over several unknown ones.
MSRA = [
    ("before a name", "{}李鹏今天在北京会见了美国客人。", False),
    ("inside a name", "李{}鹏今天在北京会见了美国客人。", True),
    ("after a place", "李鹏今天在北京{}会见了美国客人。", False),
    ("before a place", "李鹏今天在{}北京会见了美国客人。", False),
    ("between places", "我爱北京{}上海。", False),
    ("line end", "今天和王小明去了上海。{}", False),
    ("after a mention", "@王小明 {}今天去了上海。", False),
    ("beside a space", "张三在 {}上海市工作。", False),
]
VELKA = [
    ("before a name", "{}李鵬今天在北京會見了美國客人。", False),
    ("inside a name", "李{}鵬今天在北京會見了美國客人。", True),
    ("after a place", "李鵬今天在北京{}會見了美國客人。", False),
    ("before a place", "李鵬今天在{}臺北會見了美國客人。", False),
    ("line end", "今天和王小明去了上海。{}", False),
]
# A character Big5 lacks: a simplified form.
VELKA_INSERTS = dict(INSERTS, simplified="\u8fd9")

# Known weakness, kept in view: a character the model has never seen,
# right after a person's name, is read as the name's last character.
AFTER_A_NAME = ("after a name", {"msra": "李鹏{}今天在北京会见了美国客人。",
                                 "velka": "李鵬{}今天在北京會見了美國客人。"})

MARK = re.compile(r" \[([^\[\]]*)\]/(PER|ORG|LOC) ")


def entities(markup):
    return [(t, s) for s, t in MARK.findall(markup)]


def plain_text(markup):
    """The line with mivolo's brackets taken out (it drops blanks)."""
    return re.sub(r" \[|\]/(PER|ORG|LOC) ", "", markup)


def mark(standard, lines, tmp_path):
    source = tmp_path / ("%s.txt" % standard)
    source.write_bytes("".join(line + "\n" for line in lines).encode("utf-8"))
    out = tmp_path / ("%s.ner.txt" % standard)
    done = run([program("mivolo"), "--utf8", standard, str(source), str(out)], cwd=MODELS)
    assert done.returncode == 1, done.stderr
    marked = out.read_bytes().decode("utf-8").split("\n")
    assert marked[-1] == ""
    return marked[:-1]


def cases(standard):
    posts = MSRA if standard == "msra" else VELKA
    inserts = INSERTS if standard == "msra" else VELKA_INSERTS
    return [(where, post, inside, kind, chars)
            for where, post, inside in posts for kind, chars in inserts.items()
            if not inside or len(chars) == 1]


@pytest.mark.parametrize("standard", ["msra", "velka"])
def test_entities_around_unknown_characters_stay(standard, tmp_path):
    if not os.path.isfile(os.path.join(MODELS, "model-%s3ne" % standard)):
        pytest.fail("no test models in ORVEL_NER_MODEL_DIR=%r" % MODELS)
    table = cases(standard)
    plains = sorted({post.format("") for _, post, _, _, _ in table})
    lines = plains + [post.format(chars) for _, post, _, _, chars in table]
    marked = mark(standard, lines, tmp_path)
    found = dict(zip(plains, marked))
    assert any(entities(m) for m in found.values()), "the test models find entities"
    failures = []
    for (where, post, inside, kind, chars), markup in zip(table, marked[len(plains):]):
        text = post.format(chars)
        # Every character kept, byte for byte.
        assert plain_text(markup) == text.replace(" ", ""), (where, kind, markup)
        want = entities(found[post.format("")])
        got = entities(markup)
        if inside:
            # The name holds the characters put inside it.
            got = [(t, s.replace(chars, "")) for t, s in got]
        if got != want:
            failures.append("%s, %s: %r, without them %r" % (where, kind, markup,
                                                             found[post.format("")]))
    assert not failures, "\n".join(failures)


@pytest.mark.xfail(reason="an unseen character right after a person's name "
                          "is taken for the name's last character", strict=False)
@pytest.mark.parametrize("standard", ["msra", "velka"])
def test_unknown_character_after_a_name_stays_out_of_it(standard, tmp_path):
    post = AFTER_A_NAME[1][standard]
    marked = mark(standard, [post.format(""), post.format(INSERTS["emoji"])], tmp_path)
    assert entities(marked[1]) == entities(marked[0])
