#!/usr/bin/env python3
"""Puts each layer's names in a namespace of its own, and qualifies their uses.

Run from anywhere inside a checkout:  python3 tools/apply-namespaces.py [--dry-run] [ROOT]

Layers are the folders under src/: src/NAME (with all its sub-folders) is
namespace pelorin::NAME. The script
  * collects the names each layer's headers declare at namespace scope
    (classes, structs, unions, enums and their unscoped constants, aliases,
    typedefs, free functions, variables and constants, templates, nested
    namespaces);
  * wraps every source file of a layer, after its includes, in that layer's
    namespace; a main() stays global, after the namespace;
  * qualifies uses of another layer's names: `base::Status` inside a layer,
    `pelorin::base::Status` in a header outside src/; a .cpp outside src/
    (tests, tools, bench, fuzz, demo) and the part of a main.cpp after the
    namespace get `using namespace pelorin::LAYER;` for the layers they use,
    unless one of their own names would then be ambiguous: that layer's names
    are qualified instead;
  * moves forward declarations to the namespace of what they declare (Qt's
    and the other libraries' stay global);
  * applies the table SPECIAL_CASES, then clang-format to every file it changed.

A file that already opens `namespace pelorin` is left alone, so the script can
run again on a tree where a late branch brought new files. It reads and writes
only the sources under src/, tests/, tools/, bench/, fuzz/ and demo/.
"""

from __future__ import annotations

import argparse
import fnmatch
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

TOP = "pelorin"
SOURCE_DIRS = ["src", "tests", "tools", "bench", "fuzz", "demo"]
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".mm")
HEADER_EXT = (".h", ".hpp")

# Fixes the general rules cannot make: (file glob, exact text, replacement),
# applied to the rewritten text before clang-format; one that no longer
# matches is reported. The tree of this commit needs none.
SPECIAL_CASES: list[tuple[str, str, str]] = []

# Names never qualified even where a layer declares them.
NEVER_QUALIFY = {"main"}

KEYWORDS = set(
    """alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
    char16_t char32_t class compl concept const consteval constexpr constinit const_cast
    continue co_await co_return co_yield decltype default delete do double dynamic_cast else
    enum explicit export extern false float for friend goto if inline int long mutable
    namespace new noexcept not not_eq nullptr operator or or_eq private protected public
    register reinterpret_cast requires return short signed sizeof static static_assert
    static_cast struct switch template this thread_local throw true try typedef typeid
    typename union unsigned using virtual void volatile wchar_t while xor xor_eq final
    override""".split()
)

# Tokens after which `->` starts a trailing return type, not a member access.
TRAILING_RETURN_AFTER = {")", "const", "noexcept", "mutable", "override", "final"}

# Macros whose first two arguments are test names, not C++ names.
TEST_MACROS = {
    "TEST",
    "TEST_F",
    "TEST_P",
    "TYPED_TEST",
    "TYPED_TEST_P",
    "TYPED_TEST_SUITE",
    "TYPED_TEST_SUITE_P",
    "INSTANTIATE_TEST_SUITE_P",
    "INSTANTIATE_TYPED_TEST_SUITE_P",
    "REGISTER_TYPED_TEST_SUITE_P",
}


# ---------------------------------------------------------------------------
# Tokens


@dataclass
class Tok:
    kind: str  # id, num, str, com, pp, punct, ws
    text: str
    start: int
    end: int


PUNCT3 = ("<=>", "->*", "...", "<<=", ">>=")
PUNCT2 = ("::", "->", "++", "--", "<<", "<=", ">=", "==", "!=", "&&", "||", "+=", "-=",
          "*=", "/=", "%=", "&=", "|=", "^=", ".*", "##")
RAW_PREFIX = re.compile(r'(u8|u|U|L)?R"([^()\\ ]{0,16})\(')
STR_PREFIX = re.compile(r'(u8|u|U|L)?(["\'])')


def tokenize(text: str) -> list[Tok]:
    toks: list[Tok] = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c in " \t\r\n\f\v":
            j = i
            while j < n and text[j] in " \t\r\n\f\v":
                if text[j] == "\n":
                    line_start = True
                j += 1
            toks.append(Tok("ws", text[i:j], i, j))
            i = j
            continue
        if c == "#" and line_start:
            j = i
            while j < n:
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                if text.startswith("/*", j):
                    k = text.find("*/", j + 2)
                    j = n if k < 0 else k + 2
                    continue
                if text.startswith("//", j):
                    k = text.find("\n", j)
                    j = n if k < 0 else k
                    continue
                j += 1
            toks.append(Tok("pp", text[i:j], i, j))
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            toks.append(Tok("com", text[i:j], i, j))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            toks.append(Tok("com", text[i:j], i, j))
            i = j
            continue
        m = RAW_PREFIX.match(text, i)
        if m:
            close = ")" + m.group(2) + '"'
            j = text.find(close, m.end())
            j = n if j < 0 else j + len(close)
            toks.append(Tok("str", text[i:j], i, j))
            i = j
            continue
        m = STR_PREFIX.match(text, i)
        if m:
            q = m.group(2)
            j = m.end()
            while j < n and text[j] != q:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            j = min(j + 1, n)
            # user-defined literal suffix ("..."sv)
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            toks.append(Tok("str", text[i:j], i, j))
            i = j
            continue
        if c.isalpha() or c == "_":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            toks.append(Tok("id", text[i:j], i, j))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "._'" or
                             (text[j] in "+-" and text[j - 1] in "eEpP")):
                j += 1
            toks.append(Tok("num", text[i:j], i, j))
            i = j
            continue
        for p in PUNCT3 + PUNCT2:
            if text.startswith(p, i):
                toks.append(Tok("punct", p, i, i + len(p)))
                i += len(p)
                break
        else:
            toks.append(Tok("punct", c, i, i + 1))
            i += 1
    return toks


def code_tokens(toks: list[Tok]) -> list[Tok]:
    return [t for t in toks if t.kind not in ("ws", "com", "pp")]


# ---------------------------------------------------------------------------
# Declarations at namespace scope


@dataclass
class Decl:
    name: str
    kind: str  # type, function, variable, namespace, alias, enumerator, fwd
    start: int  # statement range in the file (for forward declarations)
    end: int
    ns_path: tuple  # enclosing namespaces inside the file ('' for anonymous)
    fwd_keyword: str = ""


def skip_balanced(ct: list[Tok], i: int, open_: str, close: str) -> int:
    """ct[i] is open_; returns the index after the matching close."""
    depth = 0
    while i < len(ct):
        t = ct[i].text
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        elif open_ == "<" and t == ">>":
            depth -= 2
            if depth <= 0:
                return i + 1
        elif open_ == "<" and t in ("(", "{", "["):
            i = skip_balanced(ct, i, t, {"(": ")", "{": "}", "[": "]"}[t]) - 1
        i += 1
    return i


def strip_head(head: list[Tok]) -> list[Tok]:
    """Drops leading attributes, template parameter lists and specifiers."""
    i = 0
    while i < len(head):
        t = head[i].text
        if t == "[" and i + 1 < len(head) and head[i + 1].text == "[":
            i = skip_balanced(head, i, "[", "]")
        elif t == "template" and i + 1 < len(head) and head[i + 1].text == "<":
            i = skip_balanced(head, i + 1, "<", ">")
        elif t in ("export", "inline", "static", "extern", "constexpr", "consteval",
                   "constinit", "thread_local"):
            if t == "extern" and i + 1 < len(head) and head[i + 1].kind == "str":
                i += 2
            else:
                i += 1
        else:
            break
    return head[i:]


def analyse_head(head: list[Tok], ends_with: str) -> list[tuple[str, str]]:
    """The names a namespace-scope statement head declares: [(name, kind)]."""
    h = strip_head(head)
    if not h:
        return []
    first = h[0].text
    if first in ("using",):
        if len(h) >= 3 and h[1].kind == "id" and h[2].text == "=":
            return [(h[1].text, "alias")]
        return []
    if first in ("static_assert", "friend", "namespace", "operator"):
        return []
    if first == "typedef":
        ids = [t for t in h if t.kind == "id" and t.text not in KEYWORDS]
        # typedef R (*Name)(args): the name inside the first parentheses
        for k, t in enumerate(h):
            if t.text == "(" and k + 2 < len(h) and h[k + 1].text == "*" and h[k + 2].kind == "id":
                return [(h[k + 2].text, "alias")]
        return [(ids[-1].text, "alias")] if ids else []
    if first in ("class", "struct", "union", "enum"):
        if any(t.text == "{}" for t in h):
            return []  # the semicolon after the body
        k = 1
        if first == "enum" and k < len(h) and h[k].text in ("class", "struct"):
            k += 1
        while k < len(h) and (h[k].text in ("alignas", "__attribute__") or h[k].text == "["):
            if h[k].text == "[":
                k = skip_balanced(h, k, "[", "]")
            else:
                k = skip_balanced(h, k + 1, "(", ")")
        if k < len(h) and h[k].kind == "id":
            name = h[k].text
            rest = h[k + 1:]
            if ends_with == ";" and not rest:
                return [(name, "fwd:" + first)]
            if ends_with == ";" and rest and rest[0].text not in (":", "final"):
                # `struct X x;`: a variable of an elaborated type
                ids = [t for t in rest if t.kind == "id"]
                return [(ids[-1].text, "variable")] if ids else []
            return [(name, "type")]
        return []
    # function or variable
    angle = paren = 0
    last_id = None
    prev = None
    for k, t in enumerate(h):
        x = t.text
        if x == "<" and prev is not None and (prev.kind == "id" or prev.text == ">"):
            angle += 1
        elif x == ">" and angle:
            angle -= 1
        elif x == ">>" and angle:
            angle = max(0, angle - 2)
        elif x == "(" and angle == 0 and paren == 0:
            if prev is not None and prev.kind == "id" and prev.text not in KEYWORDS:
                before = h[k - 2].text if k >= 2 else ""
                if before in ("::", "operator", ".", "->"):
                    return []
                if prev.text in ("alignas", "decltype", "__attribute__", "noexcept"):
                    paren += 1
                    prev = t
                    continue
                return [(prev.text, "function")]
            if prev is not None and prev.text in (">", ">>") and angle == 0:
                return []
            paren += 1
        elif x == "(":
            paren += 1
        elif x == ")":
            paren = max(0, paren - 1)
        elif x in ("=", "[") and angle == 0 and paren == 0:
            break
        elif t.kind == "id" and angle == 0 and paren == 0 and x not in KEYWORDS:
            if prev is not None and prev.text == "::":
                last_id = None
            else:
                last_id = x
        prev = t
    if last_id and len([t for t in h if t.kind == "id"]) >= 2:
        return [(last_id, "variable")]
    return []


def collect_decls(text: str, toks: list[Tok] | None = None) -> list[Decl]:
    """Namespace-scope declarations of a file, with their namespace path."""
    ct = code_tokens(toks if toks is not None else tokenize(text))
    decls: list[Decl] = []
    ns_stack: list[str] = []  # names of the namespaces open at this point
    i = 0
    n = len(ct)
    head: list[Tok] = []
    head_start = None
    while i < n:
        t = ct[i]
        x = t.text
        if not head and x == "}":
            if ns_stack:
                ns_stack.pop()
            i += 1
            continue
        if not head and x == ";":
            i += 1
            continue
        if not head and x == "namespace":
            # namespace a::b { / namespace { / namespace A = B;
            j = i + 1
            names = []
            while j < n and ct[j].text not in ("{", "=", ";"):
                if ct[j].kind == "id" and ct[j].text != "inline":
                    names.append(ct[j].text)
                j += 1
            if j < n and ct[j].text == "=":
                k = j
                while k < n and ct[k].text != ";":
                    k += 1
                if names:
                    decls.append(Decl(names[0], "namespace", t.start, ct[min(k, n - 1)].end,
                                      tuple(ns_stack)))
                i = k + 1
                continue
            if j < n and ct[j].text == "{":
                if not ns_stack and names:
                    decls.append(Decl(names[0], "namespace", t.start, ct[j].end, ()))
                elif names:
                    decls.append(Decl(names[0], "namespace", t.start, ct[j].end,
                                      tuple(ns_stack)))
                ns_stack.append("::".join(names))
                i = j + 1
                continue
            i = j + 1
            continue
        if not head and x == "extern" and i + 2 < n and ct[i + 1].kind == "str" and \
                ct[i + 2].text == "{":
            ns_stack.append("extern C")
            i += 3
            continue
        if head_start is None:
            head_start = t.start
        if x == ";":
            for name, kind in analyse_head(head, ";"):
                decls.append(Decl(name, kind.split(":")[0], head_start, t.end, tuple(ns_stack),
                                  kind.split(":")[1] if ":" in kind else ""))
            head, head_start = [], None
            i += 1
            continue
        if x == "{":
            found = analyse_head(head, "{")
            h = strip_head(head)
            is_enum = bool(h) and h[0].text == "enum"
            scoped = is_enum and len(h) > 1 and h[1].text in ("class", "struct")
            close = skip_balanced(ct, i, "{", "}")
            for name, kind in found:
                decls.append(Decl(name, kind, head_start, ct[close - 1].end, tuple(ns_stack)))
            if is_enum and not scoped:
                for k in _enum_body_names(ct, i, close):
                    decls.append(Decl(ct[k].text, "enumerator", ct[k].start, ct[k].end,
                                      tuple(ns_stack)))
            i = close
            # a function body ends the statement; a class, an enum or an
            # initialiser goes on to its semicolon
            kinds = {k for _, k in found}
            has_eq = any(tk.text == "=" for tk in head)
            if "function" in kinds and not has_eq:
                head, head_start = [], None
            elif not found and not has_eq and any(tk.text == "(" for tk in head):
                # a member function or operator defined out of its class
                head, head_start = [], None
            else:
                head = head + [Tok("punct", "{}", 0, 0)]
            continue
        head.append(t)
        i += 1
    return decls


def member_names(ct: list[Tok]) -> set[str]:
    """Names the class bodies of a file declare (members, nested types)."""
    out: set[str] = set()
    for k, t in enumerate(ct):
        if t.text not in ("class", "struct", "union") or (k and ct[k - 1].text == "enum"):
            continue
        j = k + 1
        while j < len(ct) and ct[j].text not in ("{", ";", "(", ")", ",", ">", "="):
            j += 1
        if j >= len(ct) or ct[j].text != "{":
            continue
        name = next((x.text for x in ct[k + 1:j] if x.kind == "id" and x.text not in KEYWORDS),
                    None)
        close = skip_balanced(ct, j, "{", "}")
        head: list[Tok] = []
        m = j + 1
        while m < close - 1:
            x = ct[m].text
            if x in ("public", "private", "protected", "signals", "slots", "Q_SLOTS",
                     "Q_SIGNALS") and m + 1 < close and ct[m + 1].text in (":", "slots"):
                m += 1 if ct[m + 1].text == "slots" else 2
                continue
            if x in (";", "{"):
                found = analyse_head([h for h in head if not re.fullmatch(r"Q_[A-Z_]+", h.text)],
                                     x)
                out |= {nm for nm, _ in found if nm != name}
                head = []
                if x == "{":
                    m = skip_balanced(ct, m, "{", "}")
                    continue
                m += 1
                continue
            head.append(ct[m])
            m += 1
    return out


# ---------------------------------------------------------------------------
# The tree


@dataclass
class SourceFile:
    path: str  # relative to the root
    text: str
    layer: str | None  # the src layer, or None outside src/
    toks: list[Tok] = field(default_factory=list)
    decls: list[Decl] = field(default_factory=list)
    includes: list[str] = field(default_factory=list)  # resolved relative paths


def layer_of(path: str) -> str | None:
    parts = path.split("/")
    if parts[0] == "src" and len(parts) >= 3:
        return parts[1]
    return None


def find_sources(root: str) -> list[str]:
    out = []
    for d in SOURCE_DIRS:
        base = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(x for x in dirnames if not x.startswith("."))
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXT):
                    out.append(os.path.relpath(os.path.join(dirpath, f), root))
    return out


INCLUDE_RE = re.compile(r'#\s*include\s*"([^"]+)"')


def resolve_include(inc: str, from_path: str, all_paths: set[str]) -> str | None:
    cands = [os.path.normpath(os.path.join(os.path.dirname(from_path), inc)),
             os.path.normpath(os.path.join("src", inc))]
    for c in cands:
        if c in all_paths:
            return c
    if inc.endswith(".h.in"):
        return None
    matches = sorted(p for p in all_paths if p.endswith("/" + inc))
    if len(matches) == 1:
        return matches[0]
    # base/Version.h is generated from Version.h.in
    if os.path.normpath(os.path.join("src", inc + ".in")) in all_paths:
        return os.path.normpath(os.path.join("src", inc + ".in"))
    return matches[0] if matches else None


def ns_layer(ns_path: tuple, layer: str | None) -> str | None:
    """The layer whose names a declaration at ns_path is among, or None."""
    if not ns_path or ns_path == ("extern C",):
        return layer
    if len(ns_path) == 1 and ns_path[0].startswith(TOP + "::"):
        name = ns_path[0][len(TOP) + 2:]
        return name if "::" not in name else None
    return None


def already_done(text: str) -> bool:
    return re.search(r"^\s*(using\s+)?namespace\s+" + TOP + r"\b", text, re.M) is not None


# ---------------------------------------------------------------------------
# Rewriting one file


def wrap_point(toks: list[Tok]) -> int:
    """Index into toks after the includes: after the last #include at #if depth 0."""
    depth = 0
    last = -1
    last_include_inside = False
    for k, t in enumerate(toks):
        if t.kind == "pp":
            d = t.text[1:].lstrip()
            if d.startswith("if"):
                depth += 1
            elif d.startswith("endif"):
                depth -= 1
                if depth == 0 and last >= 0 and last_include_inside:
                    last = k
                    last_include_inside = False
            elif d.startswith("include") or d.startswith("pragma once"):
                last = k
                last_include_inside = depth > 0
        elif t.kind not in ("ws", "com"):
            break
    return last


def find_main(ct: list[Tok]) -> int | None:
    """Index into ct of the first token of a global `int main(` statement."""
    depth = 0
    for k, t in enumerate(ct):
        if t.text == "{":
            depth += 1
        elif t.text == "}":
            depth -= 1
        elif depth == 0 and t.text == "main" and k + 1 < len(ct) and ct[k + 1].text == "(" \
                and k >= 1 and ct[k - 1].text == "int":
            return k - 1
    return None


class Tree:
    def __init__(self, root: str):
        self.root = root
        self.files: dict[str, SourceFile] = {}
        paths = find_sources(root)
        extra = set()
        for d in ["src"]:
            for dirpath, _, filenames in os.walk(os.path.join(root, d)):
                for f in filenames:
                    if f.endswith(".h.in"):
                        extra.add(os.path.relpath(os.path.join(dirpath, f), root))
        self.all_paths = set(paths) | extra
        for p in sorted(self.all_paths):
            with open(os.path.join(root, p), encoding="utf-8") as fh:
                text = fh.read()
            sf = SourceFile(p, text, layer_of(p))
            sf.toks = tokenize(text)
            sf.decls = collect_decls(text, sf.toks)
            for t in sf.toks:
                if t.kind == "pp":
                    m = INCLUDE_RE.match(t.text)
                    if m:
                        r = resolve_include(m.group(1), p, self.all_paths)
                        if r:
                            sf.includes.append(r)
            self.files[p] = sf
        # The names each layer declares, from its headers: name -> {layer: kind}
        self.exported: dict[str, dict[str, str]] = {}
        self.declared_in: dict[tuple[str, str], set[str]] = {}
        self.defined_types: dict[str, set[str]] = {}
        for p, sf in self.files.items():
            if sf.layer is None or not (p.endswith(HEADER_EXT) or p.endswith(".h.in")):
                continue
            for d in sf.decls:
                # a file this script (or its author) already put in its namespace
                # declares that layer's names just the same
                lay = ns_layer(d.ns_path, sf.layer)
                if lay is None:
                    continue  # inside a nested namespace: reached through it
                if d.kind == "fwd" or d.name == TOP:
                    continue
                self.exported.setdefault(d.name, {})[lay] = d.kind
                self.declared_in.setdefault((d.name, lay), set()).add(p)
        self.reach_cache: dict[str, set[str]] = {}
        # Forward declarations count as declarations of the layer that
        # defines the name: a header may only forward-declare what it uses.
        for p, sf in self.files.items():
            for d in sf.decls:
                if d.kind != "fwd" or (d.ns_path and ns_layer(d.ns_path, None) is None):
                    continue
                owners = [lay for lay, kind in self.exported.get(d.name, {}).items()
                          if kind == "type"]
                if len(owners) == 1:
                    self.declared_in.setdefault((d.name, owners[0]), set()).add(p)

    def reachable(self, path: str) -> set[str]:
        if path in self.reach_cache:
            return self.reach_cache[path]
        seen: set[str] = set()
        stack = [path]
        while stack:
            p = stack.pop()
            if p in seen or p not in self.files:
                continue
            seen.add(p)
            stack.extend(self.files[p].includes)
        self.reach_cache[path] = seen
        return seen

    def layer_for(self, name: str, sf: SourceFile, reach: set[str]) -> str | None:
        """The other layer whose declaration of name this file sees, or None."""
        owners = self.exported.get(name)
        if not owners or name in NEVER_QUALIFY:
            return None
        if sf.layer is not None and sf.layer in owners:
            return None
        seen = [layer for layer in owners
                if self.declared_in[(name, layer)] & reach]
        if len(seen) == 1:
            return seen[0]
        if len(seen) > 1:
            warn(f"{sf.path}: {name} is declared by {', '.join(sorted(seen))}; left alone")
        return None


WARNINGS: list[str] = []


def warn(msg: str) -> None:
    WARNINGS.append(msg)


LAYER_ORDER = ["base", "model", "engine", "server", "install", "app", "keychain", "gui",
               "cli", "helper"]


def layer_rank(layer: str) -> tuple:
    return (LAYER_ORDER.index(layer) if layer in LAYER_ORDER else len(LAYER_ORDER), layer)


def own_names(sf: SourceFile) -> set[str]:
    """Names the file declares at global or anonymous namespace scope."""
    return {d.name for d in sf.decls
            if all(x == "" for x in d.ns_path) and d.kind != "fwd"}


def local_header_names(tree: Tree, sf: SourceFile, reach: set[str]) -> set[str]:
    """Global names of the headers outside src/ this file sees."""
    out: set[str] = set()
    for p in reach:
        if p == sf.path:
            continue
        other = tree.files[p]
        if other.layer is None:
            out |= own_names(other)
    return out


def rewrite(tree: Tree, sf: SourceFile) -> str | None:
    text = sf.text
    if already_done(text):
        return None
    toks = sf.toks
    ct = code_tokens(toks)
    reach = tree.reachable(sf.path)
    is_header = sf.path.endswith(HEADER_EXT) or sf.path.endswith(".h.in")
    mine = own_names(sf)
    # A member named like another layer's free function or constant is the
    # member in this file, not a use of the other layer's name.
    members = {nm for nm in member_names(ct) if nm not in mine and all(
        kind not in ("type", "alias", "namespace") for kind in tree.exported.get(nm, {}).values())}
    if members & set(tree.exported):
        warn(f"{sf.path}: members named like another layer's names, left alone: "
             f"{', '.join(sorted(members & set(tree.exported)))}")

    # The regions: [0, split) inside the layer's namespace (src files), the
    # rest global.
    wp = wrap_point(toks)
    wrap_pos = toks[wp].end if wp >= 0 else 0
    main_k = find_main(ct)
    if sf.layer is None:
        ns_end = wrap_pos  # nothing inside a namespace
    elif main_k is not None:
        # main and the comment above it stay global
        k = toks.index(ct[main_k])
        while k > 0 and toks[k - 1].kind in ("ws", "com") and not (
                toks[k - 1].kind == "ws" and toks[k - 1].text.count("\n") >= 2):
            k -= 1
        ns_end = toks[k].start
    else:
        ns_end = len(text)
    has_global = ns_end < len(text)
    if sf.layer is not None and not ct:
        return None
    if sf.layer is not None and any(t.start < wrap_pos for t in ct):
        warn(f"{sf.path}: code before its last #include; not wrapped")
        return None

    edits: list[tuple[int, int, str]] = []

    # Forward declarations at namespace scope.
    before_ns: list[str] = []
    fwd_by_layer: dict[str, list[str]] = {}
    removed: list[tuple[int, int]] = []
    for d in sf.decls:
        decl_text = text[d.start:d.end]
        if d.kind == "variable" and not d.ns_path and d.name not in tree.exported and \
                re.match(r"extern\s+[^\s\"]", decl_text):
            # a C library's variable (`extern char** environ;`) stays global
            d = Decl(d.name, "fwd", d.start, d.end, d.ns_path)
        if d.kind != "fwd" or d.ns_path:
            continue
        owners = tree.exported.get(d.name, {})
        target = None
        if owners:
            cands = [lay for lay in owners if tree.exported[d.name][lay] == "type"]
            if len(cands) == 1:
                target = cands[0]
            elif sf.layer in cands:
                target = sf.layer
            elif cands:
                warn(f"{sf.path}: forward declaration of {d.name} matches "
                     f"{', '.join(sorted(cands))}; left alone")
                continue
        inside = sf.layer is not None and wrap_pos <= d.start < ns_end
        if target is not None and target == sf.layer and inside:
            continue
        if target is None and not inside:
            continue
        # remove the statement (with its line) and declare it where it belongs
        s, e = d.start, d.end
        while s > 0 and text[s - 1] in " \t":
            s -= 1
        if e < len(text) and text[e] == "\n":
            e += 1
        if inside:
            removed.append((s, e))
            edits.append((s, e, ""))
            if target is None:
                before_ns.append(decl_text)
            else:
                fwd_by_layer.setdefault(target, []).append(decl_text)
        else:
            removed.append((s, e))
            edits.append((s, e, f"namespace {TOP}::{target} {{\n{decl_text}\n}}\n"))

    # Which layers a global region may take with a using-directive.
    directive_layers: set[str] = set()
    qualify_full: set[str] = set()
    if has_global and not is_header:
        used: dict[str, set[str]] = {}
        for t in ct:
            if t.start >= ns_end and t.kind == "id":
                lay = tree.layer_for(t.text, _as_global(sf), reach)
                if lay:
                    used.setdefault(lay, set()).add(t.text)
        for t in toks:
            if t.kind == "pp" and t.start >= ns_end and re.match(r"#\s*define", t.text):
                for sub in code_tokens(tokenize(t.text.split(None, 2)[-1]
                                                if len(t.text.split(None, 2)) > 2 else "")):
                    lay = tree.layer_for(sub.text, _as_global(sf), reach) if sub.kind == "id" \
                        else None
                    if lay:
                        used.setdefault(lay, set()).add(sub.text)
        if sf.layer is not None:
            used.setdefault(sf.layer, set())
        theirs = mine | local_header_names(tree, sf, reach)
        for lay in used:
            names = {nm for nm, owners in tree.exported.items() if lay in owners and
                     tree.declared_in[(nm, lay)] & reach}
            clash = names & theirs
            # a name two directive layers both declare would be ambiguous
            for other in used:
                if other != lay:
                    onames = {nm for nm, owners in tree.exported.items() if other in owners
                              and tree.declared_in[(nm, other)] & reach}
                    clash |= names & onames
            if sf.layer is not None and lay == sf.layer:
                clash -= mine  # the file's own names are the layer's
            if clash:
                warn(f"{sf.path}: {lay} names qualified ({', '.join(sorted(clash)[:4])} "
                     "would be ambiguous)")
                qualify_full.add(lay)
            else:
                directive_layers.add(lay)

    # Qualify uses of other layers' names.
    skip_args = _test_macro_ranges(ct)
    declaring = _enumerator_tokens(ct)
    for k, t in enumerate(ct):
        if t.kind != "id":
            continue
        if any(s <= t.start < e for s, e in removed):
            continue
        if any(s <= t.start < e for s, e in skip_args) or k in declaring:
            continue
        prev = ct[k - 1].text if k else ""
        if prev == "->" and k >= 2 and ct[k - 2].text in TRAILING_RETURN_AFTER and \
                any(kind in ("type", "alias") for kind in tree.exported.get(t.text, {}).values()):
            pass  # a trailing return type: `) -> Result<T>`
        elif prev == "::" and (k < 2 or (ct[k - 2].text in KEYWORDS or (
                ct[k - 2].kind != "id" and ct[k - 2].text != ">"))):
            # `::Name` from the global namespace: where the name lives now
            lay = None
            if sf.layer is not None and (t.text in mine or sf.layer in tree.exported.get(
                    t.text, {})):
                lay = sf.layer
            else:
                lay = tree.layer_for(t.text, _as_global(sf), reach)
            if lay:
                in_ns = sf.layer is not None and wrap_pos <= t.start < ns_end
                edits.append((ct[k - 1].start, ct[k - 1].end,
                              f"{lay}::" if in_ns else f"{TOP}::{lay}::"))
            continue
        elif prev in (".", "->", "::", ".*", "->*"):
            continue
        in_ns = sf.layer is not None and wrap_pos <= t.start < ns_end
        if t.text in members:
            continue
        if in_ns:
            if t.text in mine:
                continue
            lay = tree.layer_for(t.text, sf, reach)
            if lay:
                edits.append((t.start, t.start, f"{lay}::"))
        else:
            if t.text in mine and not (sf.layer is not None and t.start >= ns_end):
                continue
            if sf.layer is not None and t.start >= ns_end:
                # main: the file's own names live in the layer's namespace now
                if t.text in mine:
                    lay = sf.layer
                else:
                    lay = tree.layer_for(t.text, _as_global(sf), reach)
            else:
                lay = tree.layer_for(t.text, sf, reach)
            if not lay:
                continue
            if lay in directive_layers:
                continue
            edits.append((t.start, t.start, f"{TOP}::{lay}::"))

    # The namespace, and what goes before and after it.
    if sf.layer is not None and not any(wrap_pos <= t.start < ns_end for t in ct):
        # nothing but main: its using-directives after the includes
        block = "".join(f"using namespace {TOP}::{lay};\n"
                        for lay in sorted(directive_layers, key=layer_rank))
        edits.append((wrap_pos, wrap_pos, "\n\n" + block))
    elif sf.layer is not None:
        opening = "\n" if before_ns else ""
        for t_ in before_ns:
            opening += t_ + "\n"
        for lay in sorted(fwd_by_layer, key=layer_rank):
            opening += f"\nnamespace {TOP}::{lay} {{\n" + "\n".join(fwd_by_layer[lay]) + "\n}\n"
        opening += f"\nnamespace {TOP}::{sf.layer} {{\n"
        closing = f"\n}} // namespace {TOP}::{sf.layer}\n"
        if has_global:
            closing += "\n" + "".join(f"using namespace {TOP}::{lay};\n"
                                      for lay in sorted(directive_layers, key=layer_rank))
        edits.append((wrap_pos, wrap_pos, "\n" + opening))
        edits.append((ns_end, ns_end, closing + ("\n" if has_global else "")))
    elif directive_layers:
        block = "".join(f"using namespace {TOP}::{lay};\n"
                        for lay in sorted(directive_layers, key=layer_rank))
        edits.append((wrap_pos, wrap_pos, "\n\n" + block))

    if not edits:
        return None
    out = apply_edits(text, edits)
    return out


def _as_global(sf: SourceFile) -> SourceFile:
    """The file seen from outside its layer (main stays global)."""
    return SourceFile(sf.path, "", None)


def _enumerator_tokens(ct: list[Tok]) -> set[int]:
    """Indexes of the names an enum body declares, in any scope."""
    out: set[int] = set()
    for k, t in enumerate(ct):
        if t.text != "enum":
            continue
        j = k + 1
        while j < len(ct) and ct[j].text not in ("{", ";", ")"):
            j += 1
        if j >= len(ct) or ct[j].text != "{":
            continue
        close = skip_balanced(ct, j, "{", "}")
        out.update(_enum_body_names(ct, j, close))
    return out


def _enum_body_names(ct: list[Tok], open_brace: int, close: int) -> list[int]:
    """Indexes of the enumerators between an enum body's braces: the first
    name after the opening brace and after each top-level comma."""
    out: list[int] = []
    depth = 0
    expect = True
    for m in range(open_brace + 1, close - 1):
        y = ct[m].text
        if y in ("(", "{", "["):
            depth += 1
        elif y in (")", "}", "]"):
            depth -= 1
        elif depth == 0 and y == ",":
            expect = True
        elif depth == 0 and expect and ct[m].kind == "id":
            out.append(m)
            expect = False
    return out


def _test_macro_ranges(ct: list[Tok]) -> list[tuple[int, int]]:
    out = []
    for k, t in enumerate(ct):
        if t.text in TEST_MACROS and k + 1 < len(ct) and ct[k + 1].text == "(":
            # the first two arguments
            j = k + 2
            commas = 0
            depth = 0
            while j < len(ct):
                x = ct[j].text
                if x in ("(", "<", "["):
                    depth += 1
                elif x in (")", ">", "]"):
                    if depth == 0:
                        break
                    depth -= 1
                elif x == "," and depth == 0:
                    commas += 1
                    if commas == 2:
                        break
                j += 1
            out.append((ct[k + 2].start, ct[j].start))
    return out


def apply_edits(text: str, edits: list[tuple[int, int, str]]) -> str:
    edits = sorted(edits, key=lambda e: (e[0], e[1]))
    out = []
    pos = 0
    for s, e, rep in edits:
        if s < pos:
            raise RuntimeError(f"overlapping edits at {s}")
        out.append(text[pos:s])
        out.append(rep)
        pos = e
    out.append(text[pos:])
    return "".join(out)


# ---------------------------------------------------------------------------


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root", nargs="?", default=None)
    ap.add_argument("--dry-run", action="store_true", help="list what would change")
    ap.add_argument("--names", action="store_true", help="print each layer's names")
    ap.add_argument("--no-format", action="store_true", help="leave clang-format out")
    args = ap.parse_args()
    root = args.root or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tree = Tree(root)
    if args.names:
        for name in sorted(tree.exported):
            print(name, tree.exported[name])
        return 0
    changed = []
    for p, sf in sorted(tree.files.items()):
        out = rewrite(tree, sf)
        if out is None or out == sf.text:
            continue
        changed.append((p, out))
    # special cases
    outs = dict(changed)
    for pattern, old, new in SPECIAL_CASES:
        hit = False
        for p in sorted(tree.files):
            if not fnmatch.fnmatch(p, pattern):
                continue
            cur = outs.get(p, tree.files[p].text)
            if old in cur:
                outs[p] = cur.replace(old, new)
                hit = True
        if not hit:
            warn(f"special case for {pattern} did not match: {old!r}")
    for w in WARNINGS:
        print("note:", w, file=sys.stderr)
    if args.dry_run:
        for p in sorted(outs):
            print(p)
        return 0
    for p, out in sorted(outs.items()):
        if p.endswith(".in"):
            out = re.sub(r"\n{3,}", "\n\n", out)
        with open(os.path.join(root, p), "w", encoding="utf-8") as fh:
            fh.write(out)
    fmt = shutil.which("clang-format-14") or shutil.which("clang-format")
    if fmt and not args.no_format and outs:
        # a CMake template keeps its @VARIABLES@ as they are
        subprocess.run([fmt, "-i", *[os.path.join(root, p) for p in sorted(outs)
                                     if not p.endswith(".in")]], check=True)
    print(f"{len(outs)} files rewritten", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
