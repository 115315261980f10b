"""orvel.Tagger over a model written with orvel-learn --prune: it opens
as the full model does and tags exactly as it (labels, marginals, n-best,
result text)."""

import pytest

import orvel
from conftest import SENTENCES, program, run

WORDS = [[row[:2] for row in s] for s in SENTENCES]
UNSEEN = [("They", "PRP"), ("reckon", "VBP"), ("a", "DT"), ("loss", "NN")]


def learn(corpus, model, options):
    out = run([program("orvel-learn"), *options, str(corpus / "template"),
               str(corpus / "train.data"), str(model)])
    assert out.returncode == 0, out.stderr


@pytest.mark.parametrize("options", [
    ["-a", "CRF-L1", "-c", "0.3"],
    ["-a", "CRF-L1", "-c", "0.0001"],  # no weight left: one feature stays
    ["-a", "CRF-L2"],
])
def test_pruned_tags_as_full(corpus, tmp_path, options):
    full, pruned = tmp_path / "full", tmp_path / "pruned"
    learn(corpus, full, options)
    learn(corpus, pruned, options + ["--prune"])
    assert pruned.stat().st_size <= full.stat().st_size
    a = orvel.Tagger(full, nbest=5, verbose=2)
    b = orvel.Tagger(pruned, nbest=5, verbose=2)
    assert a.labels == b.labels and a.column_count == b.column_count
    for rows in WORDS + [UNSEEN]:
        assert a.tag(rows) == b.tag(rows)
        assert a.tag_marginals(rows) == b.tag_marginals(rows)
        assert list(a.nbest(rows)) == list(b.nbest(rows))
        assert a.result_text(rows) == b.result_text(rows)


def test_l1_pruned_is_smaller(corpus, tmp_path):
    full, pruned = tmp_path / "full", tmp_path / "pruned"
    learn(corpus, full, ["-a", "CRF-L1", "-c", "0.3"])
    learn(corpus, pruned, ["-a", "CRF-L1", "-c", "0.3", "--prune"])
    assert pruned.stat().st_size < full.stat().st_size
