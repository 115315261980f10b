"""The package's surface: docstrings on every public name, and a type
stub that declares each of them."""

import ast
import inspect
import os

import pytest

import orvel

PUBLIC = sorted(orvel.__all__)


def public_members(obj):
    return [n for n, _ in inspect.getmembers(obj) if not n.startswith("_")]


def test_every_public_name_has_a_docstring():
    assert orvel.__doc__
    missing = []
    for name in PUBLIC:
        obj = getattr(orvel, name)
        if not (obj.__doc__ or "").strip():
            missing.append(name)
        if inspect.isclass(obj) and not issubclass(obj, (tuple, BaseException)):
            for member in public_members(obj):
                if not (getattr(obj, member).__doc__ or "").strip():
                    missing.append(name + "." + member)
    assert missing == []


def test_the_stub_declares_every_public_name():
    stub = os.path.join(os.path.dirname(orvel.__file__), "__init__.pyi")
    tree = ast.parse(open(stub, encoding="utf-8").read())
    declared = {n.name: n for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    assert sorted(n for n in declared if not n.startswith("_")) == PUBLIC
    for name in ("Tagger", "Recognizer"):
        methods = {n.name for n in declared[name].body if isinstance(n, ast.FunctionDef)}
        assert set(public_members(getattr(orvel, name))) <= methods
    params = [a.arg for a in declared["train"].args.args]
    assert params == list(inspect.signature(orvel.train).parameters)


@pytest.mark.parametrize("cls", [orvel.Tagger, orvel.Recognizer,
                                 orvel._orvel.Tagger, orvel._orvel.Recognizer])
def test_an_object_whose_init_never_ran_raises(cls):
    obj = cls.__new__(cls)
    calls = {
        "tag": lambda: obj.tag([]), "labels": lambda: obj.labels,
        "column_count": lambda: obj.column_count,
        "result_text": lambda: obj.result_text([]),
        "recognize": lambda: obj.recognize(""), "markup": lambda: obj.markup(""),
        "standard": lambda: obj.standard, "model": lambda: obj.model,
    }
    tried = 0
    for name, call in calls.items():
        if not hasattr(cls, name):
            continue
        tried += 1
        with pytest.raises(orvel.OrvelError, match="before its __init__ ran"):
            call()
    assert tried >= 4


def test_a_method_called_on_another_type_raises():
    with pytest.raises(TypeError, match="self must be a Tagger"):
        orvel._orvel.Tagger.tag(5, [])
    with pytest.raises(TypeError, match="self must be a Recognizer"):
        orvel._orvel.Recognizer.markup(orvel.Tagger.__new__(orvel.Tagger), "")
