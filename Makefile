# make run   installs what is missing, builds Release and runs the service (database under ./data)
# make test  installs what is missing, builds once with ASan+UBSan and runs every test through
#            CTest in parallel, the kept fuzz inputs included
# make check make test, then the tests that drive the Release binary, the concurrency and
#            store threads' tests under ThreadSanitizer, 30 s of libFuzzer per fuzz target,
#            every test of the armhf build under qemu (make check-arch ARCH=armhf), and make
#            test on the other supported Debian release (make check-debian): what CI runs
# make check-debian [SUITE=trixie|bookworm|forky]  make test from a clean clone of the
#            current commit in a fresh chroot of that Debian release (default: the one this
#            machine is not, of 12 and 13; forky, Debian's testing, is tried by hand, not
#            in CI), its base (minbase, make, git) kept in build/debian-SUITE-base.tar.
#            Root; the first run debootstraps.
# make coverage  installs what is missing, builds with gcov's counters and runs every test
#            (the service processes they start included); prints the line and branch
#            coverage of src/ (throws and unreachable branches left out), each file's in
#            build/coverage/coverage.html
# make fuzz  builds the fuzz targets and runs each for FUZZ_SECONDS seconds (default 60)
# make power-check [CYCLES=N]  the long power-cut run (default 500 cycles, torn writes
#            included) of the Release binary on powerfs; ends with the line
#            "N cycles, M answered writes checked, K lost". Root and /dev/fuse.
#
# Other architectures (Debian's names; cross-compiled, their tests run under qemu):
# make build-release ARCH=arm64|armhf   the Release binary at build/release-ARCH/tavlo
# make check-arch ARCH=arm64|armhf      builds the tests for ARCH and runs every one of them but
#                                       the power cuts (label power)
# make shellcheck  shellcheck -S warning over every shell script of the tree (part of make check)
.PHONY: run test check check-arch check-debian fuzz build-fuzz build-release deps clean container-check power-check build-power-check shellcheck coverage

DATA_DIR ?= $(CURDIR)/data
export TAVLO_DB ?= $(DATA_DIR)/tavlo.db
FUZZ_SECONDS ?= 60

# How long this make has run, printed by the long targets as their last line: their
# durations come from the commands, not from the README.
STARTED := $(shell date +%s)
took = @d=$$(($$(date +%s) - $(STARTED))); printf 'make %s: finished in %dm%02ds\n' '$@' $$((d / 60)) $$((d % 60))
# Compile jobs: one per core that make may use (nproc follows taskset and cgroup limits)
# unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise. Ninja's default, two more than the
# cores, built the test build up to a fifth slower on two cores (the units compete for
# the caches).
JOBS ?= $(or $(CMAKE_BUILD_PARALLEL_LEVEL),$(shell nproc))

# The architecture to build for; empty (or this machine's own) is a native build.
ARCH ?=
NATIVE_ARCH := $(shell dpkg --print-architecture)
CROSS_ARCH := $(filter-out $(NATIVE_ARCH),$(ARCH))
RELEASE_PRESET := release$(if $(CROSS_ARCH),-$(CROSS_ARCH))

# The supported Debian release that make check tries in a chroot: the one this machine is not.
HOST_CODENAME := $(shell . /etc/os-release 2>/dev/null && echo $${DEBIAN_CODENAME:-$$VERSION_CODENAME})
OTHER_DEBIAN := $(if $(filter trixie,$(HOST_CODENAME)),bookworm,trixie)

deps:
	@./scripts/install-deps.sh build $(CROSS_ARCH)

build-release: deps
	cmake --preset $(RELEASE_PRESET)
	cmake --build --preset $(RELEASE_PRESET) --parallel $(JOBS)
	$(took)

run: build-release
	@./scripts/prepare-data-dir.sh "$(DATA_DIR)"
	./build/$(RELEASE_PRESET)/tavlo

test: deps
	cmake --preset test
	cmake --build --preset test --parallel $(JOBS)
	ctest --preset test
	@# Why tests were skipped (powerfs where FUSE cannot be mounted), from CTest's log.
	@grep -h -A1 ': Skipped$$' build/test/Testing/Temporary/LastTest.log | grep -v '^--$$' || true
	$(took)

check: shellcheck test build-release
	ctest --preset release-only
	@# Power cuts under the Release binary: a few hundred cycles, a few minutes.
	$(MAKE) power-check CYCLES=300
	@# The tests that drive the service from many threads at once, and those of the store's
	@# threads (the hand-offs between them), again under ThreadSanitizer.
	cmake --preset tsan
	cmake --build --preset tsan --parallel $(JOBS)
	ctest --preset tsan
	@# libFuzzer: every kept input once, then 30 s of fuzzing per target (a build of its own).
	$(MAKE) build-fuzz
	ctest --preset fuzz
	@# 32-bit ARM: 32-bit size_t (and on Debian 12 time_t), under emulation.
	$(MAKE) check-arch ARCH=armhf
	@# The whole suite again on the other Debian release, as a newcomer there builds it.
	$(MAKE) check-debian SUITE=$(OTHER_DEBIAN)
	$(took)

shellcheck: deps
	./scripts/shellcheck.sh

coverage:
	@./scripts/install-deps.sh coverage
	cmake --preset coverage
	cmake --build --preset coverage --parallel $(JOBS)
	@# Counts add up across runs, and the build's test discovery runs the programs too:
	@# each report is of one run of the suite.
	find build/coverage -name '*.gcda' -delete
	@# Started as root, the service runs as user 1000 and writes its counts at exit into
	@# the count files it shares with the test programs (run as root): the folders of the
	@# objects and the files made there must be writable by both.
	chmod -R a+rwX build/coverage/CMakeFiles build/coverage/fuzz/CMakeFiles
	umask 000 && ctest --preset coverage
	gcovr --root . --object-directory build/coverage --filter src/ -j $(JOBS) \
	  --exclude-throw-branches --exclude-unreachable-branches \
	  --html-details build/coverage/coverage.html --print-summary

check-debian:
	./scripts/check-debian.sh $(or $(SUITE),$(OTHER_DEBIAN))

check-arch:
	@[ -n "$(CROSS_ARCH)" ] || { echo "make check-arch needs ARCH=arm64 or ARCH=armhf" >&2; exit 2; }
	@./scripts/install-deps.sh build $(CROSS_ARCH)
	cmake --preset test-$(CROSS_ARCH)
	cmake --build --preset test-$(CROSS_ARCH) --parallel $(JOBS)
	ctest --preset test-$(CROSS_ARCH)
	@# CTest names skipped tests but not why: GoogleTest's reasons, from CTest's log.
	@grep -h -A1 ': Skipped$$' build/test-$(CROSS_ARCH)/Testing/Temporary/LastTest.log | grep -v '^--$$' || true
	$(took)

CYCLES ?= 500
power-check: build-power-check build-release
	./build/test/power_check --cycles $(CYCLES) --binary ./build/release/tavlo
	$(took)

build-power-check: deps
	cmake --preset test
	cmake --build --preset test --parallel $(JOBS) --target power_check

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --parallel $(JOBS)

fuzz: build-fuzz
	./scripts/fuzz.sh all $(FUZZ_SECONDS) build/fuzz

clean:
	rm -rf build

# make container-check  builds the image and tries it: /healthz, the HEALTHCHECK, a write kept
#                       across a restart on the same volume, a stop under 1 s, the hardened
#                       runs (read-only root, no capabilities), compose.yaml, with Docker
#                       also the legacy builder, the build time and sizes as the tool counts.
#                       PLATFORM=linux/arm64 or linux/arm/v7 builds and runs that platform's
#                       image (under emulation here). Needs an image tool (CONTAINER_CLI,
#                       default docker) and a few minutes; not part of CI.
PLATFORM ?=
container-check:
	PLATFORM="$(PLATFORM)" ./scripts/container-check.sh

# make docs-check  runs every recipe of docs/operating.md as written (root, a few minutes;
#                  CONTAINER_CLI for the container recipes); not part of CI.
.PHONY: docs-check
docs-check:
	./scripts/docs-check.sh

# make bench  Release build, then every workload against tavlo and its reference (nginx,
#             the read floor, the write ceiling) in one run: one table of figures, ratios
#             and targets, and build/bench/result.json. Quick run: make bench DURATION=3s.
#             Measurements, not tests; see bench/README.md.
.PHONY: bench
bench:
	./bench/run.sh
	$(took)

# make deb [ARCH=arm64|armhf] [SUITE=bookworm|trixie]
#                              the Debian package for that Debian release (12 or 13; default
#                              this machine's), build/deb/tavlo_<version>+deb<12|13>_<arch>.deb,
#                              for this machine or cross-built for ARCH, against that release's
#                              libraries (in a chroot of it, kept under build/chroot/, where this
#                              machine runs the other); version: debian/changelog's + the release
# make deb-check [ARCH=...] [SUITE=...]  builds it and checks it: lintian of that release, the
#                              unit (systemd-analyze), piuparts (this machine's architecture),
#                              and an install, reinstall, upgrade and purge in a fresh chroot of
#                              that release (a foreign ARCH under qemu); for trixie also the
#                              upgrade of a Debian 12 system with 12's package to 13 with 13's.
#                              As root; many minutes.
# make repro-check             two builds of the last commit in different folders, times,
#                              umasks and locales: the .deb files and binaries must match.
# None of these is part of CI.
.PHONY: deb deb-check repro-check
DEB_ARCH := $(or $(ARCH),$(NATIVE_ARCH))
SUITE ?=

deb:
	SUITE=$(SUITE) ./scripts/deb/build.sh $(DEB_ARCH)

deb-check:
	SUITE=$(SUITE) ./scripts/deb/check.sh $(DEB_ARCH)

repro-check:
	./scripts/deb/repro-check.sh
