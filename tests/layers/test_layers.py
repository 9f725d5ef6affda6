#!/usr/bin/env python3
"""The layer checks on a small tree of their own: each kind of violation fails.

usage: test_layers.py SOURCE_DIR [CMAKE]

Builds a tree with four libraries and a tool, declares it, and runs
scripts/check-layers over it (includes) and a configure of it with
cmake/VorlickLayers.cmake (links): clean first, then one violation at a time.
"""
import os
import shutil
import subprocess
import sys
import tempfile

DECLARATION = """\
plat   | 0 | src/platform    | -   | -
screen | 1 | src/core/screen | Gui | plat
link   | 2 | src/core/link   | Gui | plat screen
forms  | 3 | src/forms       | Widgets | link
ctl    | 4 | tools/ctl       | Gui | link
"""

FILES = {
    'src/platform/plat.h': '#pragma once\n',
    'src/platform/plat.cpp': '#include "plat.h"\n#include <string>\n',
    'src/core/screen/screen.h': '#pragma once\n#include "platform/plat.h"\n#include <QImage>\n',
    'src/core/screen/screen.cpp': '#include "screen.h"\n#include <QtGui/QImage>\n#include <QObject>\n',
    'src/core/link/link.h': '#pragma once\n#include "../screen/screen.h"\n',
    'src/core/link/link.cpp': '#include "link.h"\n#include <core/screen/screen.h>\n',
    'src/forms/form.h': '#pragma once\n#include <QWidget>\n#include "core/link/link.h"\n',
    'tools/ctl/main.cpp': '#include "core/link/link.h"\n#include <QtCore/QString>\n',
    # Fake Qt headers: the check finds a header's module by its folder.
    'qt/QtCore/QObject': '', 'qt/QtCore/QString': '', 'qt/QtCore/qobject.h': '',
    'qt/QtGui/QImage': '', 'qt/QtGui/qaction.h': '',
    'qt/QtWidgets/QWidget': '', 'qt/QtWidgets/qwidget.h': '', 'qt/QtWidgets/QtWidgets': '',
    'qt/QtWidgets/qaction.h': '',
}

CMAKE_TOP = """\
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES NONE)
include(@SRC@/cmake/VorlickOptional.cmake)
include(@SRC@/cmake/VorlickLayers.cmake)
foreach(m Core Gui Widgets)
  add_library(Qt6::${m} INTERFACE IMPORTED)
endforeach()
add_subdirectory(src)
add_subdirectory(tools)
vorlick_check_layers(DECLARATION ${PROJECT_SOURCE_DIR}/cmake/layers.txt
                     SCRIPT @SRC@/scripts/check-layers
                     ROOTS ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools)
"""
CMAKE_SRC = """\
add_library(plat INTERFACE)
add_library(screen INTERFACE)
target_link_libraries(screen INTERFACE plat Qt6::Gui)
add_library(link INTERFACE)
target_link_libraries(link INTERFACE screen plat)
add_library(forms INTERFACE)
target_link_libraries(forms INTERFACE link Qt6::Widgets)
"""
CMAKE_TOOLS = """\
add_library(ctl INTERFACE)
target_link_libraries(ctl INTERFACE link Qt6::Core)
"""

# (what, file, line to add, what the finding says); each line alone breaks
# the layers. The line goes at the end of the file, so the finding names it.
INCLUDE_CASES = [
    ('upward include from src/', 'src/core/screen/screen.cpp', '#include "core/link/link.h"',
     'src/core/screen/screen.cpp:4: screen includes "core/link/link.h" of link'),
    ('upward include, relative', 'src/core/screen/screen.cpp', '#include "../link/link.h"',
     'src/core/screen/screen.cpp:4: screen includes "../link/link.h" of link'),
    ('upward include, angle brackets', 'src/core/screen/screen.h', '#  include <core/link/link.h>',
     'src/core/screen/screen.h:4: screen includes <core/link/link.h> of link'),
    ('upward include from a tool', 'tools/ctl/main.cpp', '#include "forms/form.h"',
     'tools/ctl/main.cpp:3: ctl includes "forms/form.h" of forms'),
    ('Widgets class header in a Gui library', 'src/core/link/link.cpp', '#include <QWidget>',
     'src/core/link/link.cpp:3: link includes <QWidget> of Qt Widgets'),
    ('Widgets header by module path', 'src/core/screen/screen.cpp',
     '#include <QtWidgets/qwidget.h>',
     'src/core/screen/screen.cpp:4: screen includes <QtWidgets/qwidget.h> of Qt Widgets'),
    ('Widgets module header', 'tools/ctl/main.cpp', '#include <QtWidgets>',
     'tools/ctl/main.cpp:3: ctl includes <QtWidgets> of Qt Widgets'),
    ('Qt in a library without Qt', 'src/platform/plat.cpp', '#include <QObject>',
     'src/platform/plat.cpp:3: plat includes <QObject> of Qt Core'),
    ('a folder no line owns', 'src/extra/extra.cpp', '#include "platform/plat.h"',
     'src/extra/: sources that no line of the declaration owns'),
]

# (what, change, what the configure says). A change replaces a text in a file.
LINK_CASES = [
    ('upward link', ('src/CMakeLists.txt', 'target_link_libraries(screen INTERFACE plat',
                     'target_link_libraries(screen INTERFACE link plat'),
     'screen (level 1) links link (level 2)'),
    ('link the line does not name', ('tools/CMakeLists.txt', 'INTERFACE link',
                                     'INTERFACE link plat'),
     "ctl links plat, which its line does not allow"),
    ('Widgets linked below the forms', ('src/CMakeLists.txt', 'plat Qt6::Gui',
                                        'plat Qt6::Widgets'),
     'screen links Qt6::Widgets, but its line allows Qt Gui'),
    ('Qt linked by a plain C++ library', ('src/CMakeLists.txt', 'add_library(plat INTERFACE)',
                                          'add_library(plat INTERFACE)\n'
                                          'target_link_libraries(plat INTERFACE Qt6::Core)'),
     'plat links Qt6::Core, but its line allows Qt -'),
    ('a target no line declares', ('tools/CMakeLists.txt', 'add_library(ctl INTERFACE)',
                                   'add_library(ctl INTERFACE)\nadd_library(stray INTERFACE)'),
     'stray: built, but no line of the declaration names it'),
    ('an upward link declared', ('cmake/layers.txt', 'src/platform    | -   | -',
                                 'src/platform    | -   | screen'),
     'plat (level 0) links screen (level 1): a library links only lower levels'),
    ('a declared link that brings Qt the line lacks',
     ('cmake/layers.txt', 'plat   | 0 | src/platform    | -   | -',
      'plat   | 0 | src/platform    | -   | -\nnoqt | 3 | src/noqt | - | screen'),
     'noqt links screen, which uses Qt Core Gui that noqt may not'),
]


def write_tree(root, src):
    shutil.rmtree(root, ignore_errors=True)
    files = dict(FILES)
    files['cmake/layers.txt'] = DECLARATION
    files['CMakeLists.txt'] = CMAKE_TOP.replace('@SRC@', src)
    files['src/CMakeLists.txt'] = CMAKE_SRC
    files['tools/CMakeLists.txt'] = CMAKE_TOOLS
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


def change(root, name, old, new):
    path = os.path.join(root, name)
    with open(path, encoding='utf-8') as f:
        text = f.read()
    assert old in text, f'{old!r} not in {name}'
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text.replace(old, new, 1))


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    src = os.path.realpath(argv[1])
    cmake = argv[2] if len(argv) == 3 else 'cmake'
    script = os.path.join(src, 'scripts', 'check-layers')
    failures = []
    with tempfile.TemporaryDirectory(prefix='layers-') as tmp:
        root = os.path.join(tmp, 'tree')

        def includes():
            return subprocess.run([sys.executable, script, '--root', root,
                                   '--qt-headers', os.path.join(root, 'qt')],
                                  capture_output=True, text=True)

        def configure():
            build = os.path.join(tmp, 'build')
            shutil.rmtree(build, ignore_errors=True)
            return subprocess.run([cmake, '-S', root, '-B', build], capture_output=True,
                                  text=True)

        write_tree(root, src)
        for what, run in (('includes', includes), ('links', configure)):
            r = run()
            if r.returncode != 0:
                failures.append(f'clean tree, {what}: status {r.returncode}\n{r.stdout}{r.stderr}')

        for what, name, line, expected in INCLUDE_CASES:
            write_tree(root, src)
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'a', encoding='utf-8') as f:
                f.write(line + '\n')
            r = includes()
            if r.returncode != 1 or expected not in r.stdout:
                failures.append(f'{what}: status {r.returncode}, expected 1 and "{expected}":\n'
                                f'{r.stdout}{r.stderr}')

        for what, (name, old, new), expected in LINK_CASES:
            write_tree(root, src)
            change(root, name, old, new)
            r = configure()
            out = ' '.join((r.stdout + r.stderr).split())
            if r.returncode == 0 or expected not in out:
                failures.append(f'{what}: status {r.returncode}, expected a failure saying '
                                f'"{expected}":\n{r.stdout}{r.stderr}')
    for f in failures:
        print('FAILED', f)
    cases = 2 + len(INCLUDE_CASES) + len(LINK_CASES)
    print(f'{cases - len(failures)} of {cases} cases as expected')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
