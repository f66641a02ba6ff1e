# make run   installs what is missing, builds Release and runs the service (database under ./data)
# make test  installs what is missing, builds with ASan+UBSan and runs every test through CTest,
#            then the concurrency tests again under ThreadSanitizer
.PHONY: run test build-release deps clean

DATA_DIR ?= $(CURDIR)/data
export TAVLO_DB ?= $(DATA_DIR)/tavlo.db

deps:
	@./scripts/install-deps.sh

build-release: deps
	cmake --preset release
	cmake --build --preset release

run: build-release
	@./scripts/prepare-data-dir.sh "$(DATA_DIR)"
	./build/release/tavlo

test: build-release
	cmake --preset test
	cmake --build --preset test
	ctest --preset test
	@# The tests that drive the service from many threads at once, again under ThreadSanitizer.
	cmake --preset tsan
	cmake --build --preset tsan --target api_tests
	ctest --preset tsan

clean:
	rm -rf build
