# SPDX-License-Identifier: MIT
# SPDX-License-Identifier: MIT
# Front door.
#   make demo       installs what the module needs, builds it, runs examples/demo.rexx
#   make check      installs everything, builds the ordinary and the sanitizer
#                   build, runs every test in both, builds the fuzz harnesses
#                   (clang) and runs each for 10 s, ends with one summary line
#   make fuzz       runs every fuzz harness for 60 s (FUZZ_SECONDS)
#   make install    builds and installs the modules (stripped); make uninstall
#   make deb        builds the Debian package
#   make soak       runs the crash soak for SECONDS seconds (default 60)
#   make check-release RELEASE=trixie
#                   (as root) make demo, make check and make deb in a minimal
#                   root of that Debian release, from a clone of this checkout
#   make soak-cluster  runs the cluster fault suite for SECONDS seconds with
#                   MEMBERS etcd members (default 3; as root)
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD ?= build-deb
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
CHECK_FUZZ_SECONDS ?= 10
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# `make install PREFIX=/opt/torvisk`: a prefix of one's own (then point
# REGINA_ADDON_DIR at $(PREFIX)/lib/torvisk).
PREFIX ?=
MAKEFLAGS += --no-print-directory

# The steps of `make check`, in order. Each runs as `make <step>` with
# TORVISK_CHECK_RESULTS naming a folder of its own, where it records its
# counts (tools/run-ctest.sh does for a ctest tree; other steps call
# tools/check-record.sh). A step that fails without recording a failure
# counts as one failed. Add steps with `CHECK_STEPS += <target>`.
CHECK_STEPS = test test-asan test-fuzz
# `make check RELEASE=trixie` ends with the release check of that release.
CHECK_STEPS += $(if $(RELEASE),check-release)
CHECK_RESULTS = $(CURDIR)/$(BUILD)/check-results

CONFIGURE = sh tools/configure.sh
# Only the module and the language modules: no tests, benchmarks or man pages.
MODULE_ONLY = -DTORVISK_TESTS=OFF -DTORVISK_BENCH=OFF -DTORVISK_MAN=OFF
OPTIMISED = -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX_ARG = $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX="$(PREFIX)")
MODULE_TARGETS = torvisk tvgerman

.PHONY: all deps deps-module configure build build-asan build-fuzz check test test-asan \
        test-fuzz fuzz demo module install uninstall deb bench soak soak-cluster clean check-release

all: build

deps:
	@sh tools/install-deps.sh all

deps-module:
	@sh tools/install-deps.sh module

# The full configuration, every time: it also turns on the tests in a tree
# that `make demo` or `make install` configured for the module alone.
configure:
	@$(CONFIGURE) $(BUILD) $(OPTIMISED) -DTORVISK_TESTS=ON -DTORVISK_BENCH=ON -DTORVISK_MAN=ON $(PREFIX_ARG)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

build-asan:
	@$(CONFIGURE) $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVISK_SANITIZE=ON
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz harnesses and the package code they reach, built with clang.
build-fuzz:
	@$(CONFIGURE) $(FUZZ_BUILD) $(OPTIMISED) -DCMAKE_CXX_COMPILER=clang++ -DTORVISK_FUZZ=ON
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

test: build
	@sh tools/run-ctest.sh $(BUILD) $(CTEST_FLAGS)

test-asan: build-asan
	@sh tools/run-ctest.sh $(ASAN_BUILD) $(CTEST_FLAGS)

test-fuzz: build-fuzz
	@sh tools/run-fuzzers.sh $(FUZZ_BUILD) $(CHECK_FUZZ_SECONDS)

fuzz: build-fuzz
	@sh tools/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

check: deps
	@rm -rf "$(CHECK_RESULTS)" && mkdir -p "$(CHECK_RESULTS)"
	@failed=""; \
	for step in $(CHECK_STEPS); do \
	  TORVISK_CHECK_RESULTS="$(CHECK_RESULTS)/$$step" $(MAKE) $$step || failed="$$failed $$step"; \
	done; \
	sh tools/check-summary.sh "$(CHECK_RESULTS)" $(CHECK_STEPS) -- $$failed

# The module and the language modules alone, in an existing tree as it is
# configured, or in a new one configured for them.
module:
	@if [ -f $(BUILD)/CMakeCache.txt ]; then \
	  $(CONFIGURE) $(BUILD) $(PREFIX_ARG); \
	else \
	  $(CONFIGURE) $(BUILD) $(OPTIMISED) $(MODULE_ONLY) $(PREFIX_ARG); \
	fi
	@cmake --build $(BUILD) -j $(JOBS) --target $(MODULE_TARGETS)

demo: deps-module
	@$(MAKE) module
	@REGINA_ADDON_DIR="$(CURDIR)/$(BUILD)" LD_LIBRARY_PATH="$(CURDIR)/$(BUILD)" \
	  regina ./examples/demo.rexx

# What `make install` put where, DESTDIR included: the list `make uninstall`
# removes, and nothing else.
INSTALLED = $(BUILD)/installed_files.txt

install: module
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip --component modules
	@awk -v destdir="$(DESTDIR)" '{ print destdir $$0 }' $(BUILD)/install_manifest_modules.txt >> $(INSTALLED)

uninstall:
	@if [ ! -f $(INSTALLED) ]; then echo "nothing to uninstall: no $(INSTALLED)"; exit 1; fi
	@sort -u $(INSTALLED) | while IFS= read -r file; do \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then echo "removing $$file"; rm -f "$$file"; fi; \
	done
	@rm -f $(INSTALLED)

# A tree of its own, with the default prefix, so the package installs into
# Regina's add-on directory whatever the other trees were configured with.
deb:
	@sh tools/install-deps.sh deb
	@$(CONFIGURE) $(DEB_BUILD) $(OPTIMISED) -DTORVISK_TESTS=OFF -DTORVISK_BENCH=OFF -DTORVISK_MAN=ON
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@cd $(DEB_BUILD) && cpack -G DEB >/dev/null
	@ls $(DEB_BUILD)/*.deb

# The root is made once and kept in /var/cache/torvisk-release/<release>
# (TORVISK_RELEASE_CACHE); TORVISK_RELEASE_FRESH=1 makes it anew.
check-release:
	@if [ -z "$(RELEASE)" ]; then echo "usage: make check-release RELEASE=bookworm|trixie"; exit 2; fi
	@JOBS="$(JOBS)" sh tools/check-release.sh "$(RELEASE)"

bench: build
	@sh tools/run-benchmarks.sh $(BUILD)

# The crash soak for as long as asked: make soak SECONDS=600
# (TORVISK_SOAK_PIDNS=0 in the environment leaves out the pid-namespace rounds).
SECONDS ?= 60
soak: build
	$(BUILD)/tests/soak/torvisk_soak --seconds $(SECONDS)

MEMBERS ?= 3
soak-cluster: build
	$(BUILD)/tests/cluster_faults/torvisk_cluster_faults --seconds $(SECONDS) --members $(MEMBERS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) $(FUZZ_BUILD)
