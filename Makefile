# make run   installs what is missing, builds Release and runs the service (database under ./data)
# make test  installs what is missing, builds once with ASan+UBSan and runs every test through
#            CTest in parallel, the kept fuzz inputs included
# make check make test, then the tests that drive the Release binary, the concurrency tests
#            under ThreadSanitizer, and 30 s of libFuzzer per fuzz target (what CI runs)
# make fuzz  builds the fuzz targets and runs each for FUZZ_SECONDS seconds (default 60)
.PHONY: run test check fuzz build-fuzz build-release deps clean container-check

DATA_DIR ?= $(CURDIR)/data
export TAVLO_DB ?= $(DATA_DIR)/tavlo.db
FUZZ_SECONDS ?= 60

deps:
	@./scripts/install-deps.sh

build-release: deps
	cmake --preset release
	cmake --build --preset release

run: build-release
	@./scripts/prepare-data-dir.sh "$(DATA_DIR)"
	./build/release/tavlo

test: deps
	cmake --preset test
	cmake --build --preset test
	ctest --preset test

check: test build-release
	ctest --preset release-only
	@# The tests that drive the service from many threads at once, again under ThreadSanitizer.
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan
	@# libFuzzer: every kept input once, then 30 s of fuzzing per target (a build of its own).
	$(MAKE) build-fuzz
	ctest --preset fuzz

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: build-fuzz
	./scripts/fuzz.sh all $(FUZZ_SECONDS) build/fuzz

clean:
	rm -rf build

# make container-check  builds the image and tries it: /healthz, the HEALTHCHECK, a write kept
#                       across a restart on the same volume, a stop under 1 s, the layer sizes.
#                       Needs an image tool (CONTAINER_CLI, default docker) and a few minutes;
#                       not part of CI.
container-check:
	./scripts/container-check.sh

# make bench  Release build, then every workload against tavlo and its reference (nginx,
#             the read floor, the write ceiling) in one run: one table of figures, ratios
#             and targets, and build/bench/result.json. Quick run: make bench DURATION=3s.
#             Measurements, not tests; see bench/README.md.
.PHONY: bench
bench:
	./bench/run.sh

# make deb [ARCH=arm64|armhf]  the Debian package, build/deb/tavlo_<version>_<arch>.deb, for
#                              this machine or cross-built for ARCH (version: debian/changelog)
# make deb-check [ARCH=...]    builds it and checks it: lintian, the unit (systemd-analyze),
#                              piuparts (this machine's architecture), and an install,
#                              reinstall, upgrade and purge in a fresh Debian 12 chroot (a
#                              foreign ARCH under qemu). As root; many minutes.
# make repro-check             two builds of the last commit in different folders, times,
#                              umasks and locales: the .deb files and binaries must match.
# None of these is part of CI.
.PHONY: deb deb-check repro-check
ARCH ?= $(shell dpkg --print-architecture)

deb:
	./scripts/deb/build.sh $(ARCH)

deb-check:
	./scripts/deb/check.sh $(ARCH)

repro-check:
	./scripts/deb/repro-check.sh
