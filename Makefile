# The two commands that do all set-up on a fresh machine:
#   make run   installs what is missing, builds (release) and starts the desktop process (under
#              Xvfb without a display, on a session bus of its own without one: scripts/run-desktop.sh)
#   make test  installs what is missing, builds (debug) and runs every test
# Also: make bench (benchmarks, release build), make build PRESET=asan, make clean,
#   make test-asan  every test, GUI included, on the AddressSanitizer + UBSan build (build/asan)
#   make test-tsan  the non-GUI tests on the ThreadSanitizer build (build/tsan)
#   make test-as-user  (as root) the tests of the debug build again as a user who is not root

SHELL := /bin/bash
JOBS ?= $(shell nproc)
ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1

TEST_PRESET ?= debug
# Seconds one test may take; the sanitizer builds run several times slower (the sanitizer
# figure is also every test's own TIMEOUT there: cmake/Component.cmake).
SANITIZER_TEST_TIMEOUT := 900
TEST_TIMEOUT ?= $(if $(filter asan tsan,$(TEST_PRESET)),$(SANITIZER_TEST_TIMEOUT),300)
RUN_PRESET ?= release
PRESET ?= debug
# xvfb-run names its X authority file, made under TMPDIR, unquoted on Xvfb's command line, so a
# TMPDIR with a blank in it leaves every client without the display: its own files go in /tmp,
# and what it runs gets the caller's TMPDIR back (/tmp where the caller had none).
XVFB := TMPDIR=/tmp xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" env TMPDIR="$${TMPDIR:-/tmp}"
DESKTOP_BIN := build/$(RUN_PRESET)/desktop/kiv_desktop/tavi-desktop

.PHONY: deps configure build test test-asan test-tsan test-as-user run bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# Builds preset $(1) and runs its tests: the non-GUI ones, then (unless $(2) is "nogui": the tsan
# build builds its GUI tests but leaves them out, and says so) the GUI ones under Xvfb, on a session bus of their own that
# ends with them (without one, GLib would start a bus daemon that outlives the run); finding no
# GUI test fails like finding no other. $(3) is the per-test timeout in seconds (the sanitizers
# run slower).
define build_and_test
	cmake --preset $(1) >/dev/null
	cmake --build --preset $(1) -j $(JOBS)
	ctest --test-dir build/$(1) -LE gui --no-tests=error --output-on-failure --timeout $(3) -j $(JOBS)
	$(if $(filter nogui,$(2)),@echo "make test-$(1) leaves the GUI tests out: make test and make test-asan run them.",$(XVFB) dbus-run-session -- ctest --test-dir build/$(1) -L gui --no-tests=error --output-on-failure --timeout $(3) -j 2)
endef

test: deps
	$(call build_and_test,$(TEST_PRESET),gui,$(TEST_TIMEOUT))

test-asan: deps
	$(call build_and_test,asan,gui,$(SANITIZER_TEST_TIMEOUT))

test-tsan: deps
	$(call build_and_test,tsan,nogui,$(SANITIZER_TEST_TIMEOUT))

# Builds nothing: the tests of the build that `make test` made, run as nobody.
test-as-user:
	@bash scripts/test-as-user.sh $(TEST_PRESET)

run: deps
	cmake --preset $(RUN_PRESET) >/dev/null
	cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target tavi-desktop
	@exec bash scripts/run-desktop.sh $(DESKTOP_BIN) $(ARGS)

# Every program also writes its runs as JSON beside it (<bench>.json); a run that reported an
# error (SkipWithError) fails the target like a program that exits non-zero.
bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; \
	  args=(--benchmark_min_time=0.2 --benchmark_out="$$b.json" --benchmark_out_format=json); \
	  if { [ "$$b" = build/release/bench/desktop_start_bench ] || [ "$$b" = build/release/bench/page_api_bench ]; } \
	     && [ -z "$${DISPLAY:-}" ]; then \
	    $(XVFB) "$$b" "$${args[@]}" || exit 1; \
	  else \
	    "$$b" "$${args[@]}" || exit 1; \
	  fi; \
	  if grep -q '"error_occurred": true' "$$b.json"; then \
	    echo "$$b: a benchmark reported an error:"; grep -o '"error_message": "[^"]*"' "$$b.json"; exit 1; \
	  fi; \
	done

clean:
	rm -rf build
