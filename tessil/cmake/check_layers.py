#!/usr/bin/env python3
"""check_layers.py <nm> <object directory of the library>

Fails when files of the library call each other, directly or round a longer loop, across
its folders (the root files, err/, core/digest/, core/evp/, ...): the files form a DAG, each
calling only into files below it, except that files of one folder may call each other (they
are listed, not refused). An edge runs from the object that references a symbol to the
object whose strong definition it uses; weak definitions (inline functions, template
instantiations) belong to every user and make no edge. Nor do the key-type framework's lists
of key types: a reference to a key type's method table (`*_asn1_meth`, `*_pkey_meth()`) is a
registration, and the key types it registers call down into the framework."""
import os
import re
import subprocess
import sys

# A key type's encoding table or operation-table accessor, as the linker names it.
REGISTRATION = re.compile(r"_(asn1|pkey)_methE(v)?$")


def symbols(nm, root, objects, *flags):
    """(object, kind, name) of every symbol nm lists, from one run over all objects."""
    paths = {os.path.join(root, obj + ".o"): obj for obj in objects}
    out = subprocess.run([nm, "-A", *flags, *paths], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        # "<path>.o:<address or blanks> <kind> <name>"
        path, sep, rest = line.partition(".o:")
        parts = rest.split()
        if sep and len(parts) >= 2:
            yield paths[path + ".o"], parts[-2], parts[-1]


def loops_of(edges):
    """The strongly connected components of more than one node (Tarjan, iteratively)."""
    nodes = set(edges) | {t for ts in edges.values() for t in ts}
    index, low, on_stack, stack, loops = {}, {}, set(), [], []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    component.append(top)
                    if top == node:
                        break
                if len(component) > 1:
                    loops.append(sorted(component))
    return nodes, loops


def show(loop, edges, what):
    print(what + ": " + ", ".join(loop))
    for a in loop:
        for b in sorted(edges.get(a, ())):
            if b in loop:
                print(f"  {a} -> {b}")


def main():
    nm, root = sys.argv[1], sys.argv[2]
    objects = []
    for base, _, files in os.walk(root):
        for f in files:
            if f.endswith(".o"):
                objects.append(os.path.relpath(os.path.join(base, f), root)[:-2])
    defined, undefined = {}, {obj: [] for obj in objects}
    for obj, kind, name in symbols(nm, root, objects, "--defined-only", "-g"):
        if kind in "TDBR":
            defined.setdefault(name, obj)
    for obj, kind, name in symbols(nm, root, objects, "-u"):
        undefined[obj].append(name)
    edges = {}
    area = lambda obj: os.path.dirname(obj) or "."
    for obj, names in undefined.items():
        for name in names:
            target = defined.get(name)
            if target is not None and target != obj and not REGISTRATION.search(name):
                edges.setdefault(obj, set()).add(target)
    _, loops = loops_of(edges)
    bad = False
    for loop in loops:
        if len({area(f) for f in loop}) == 1:
            show(loop, edges, "files of one folder that call each other (allowed)")
        else:
            show(loop, edges, "files of different folders that call each other")
            bad = True
    if bad:
        sys.exit(1)
    print(f"{len(objects)} objects, no loop across folders")


main()
