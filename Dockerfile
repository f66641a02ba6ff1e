# Two stages on Debian 12: the first builds the Release binary, the second holds only
# that binary, the shared libraries it loads and tini. Both take their package lists
# from scripts/install-deps.sh, the one place where they are kept.
#
# One file for every platform (docker buildx build --platform linux/amd64,linux/arm64,linux/arm/v7):
# the build stage runs on the build machine's own platform and cross-compiles for the
# target with Debian's cross compiler, so no compiler runs under emulation; only the
# runtime stage is the target's. A plain `docker build .` builds for the machine itself.

FROM --platform=$BUILDPLATFORM debian:12 AS build
# The target as docker names it (amd64, arm64, arm); empty without BuildKit.
ARG TARGETARCH
WORKDIR /src
# Debian's name for the target's architecture: docker's arm (v7) is Debian's armhf.
RUN case "$TARGETARCH" in \
      "") dpkg --print-architecture ;; arm) echo armhf ;; *) echo "$TARGETARCH" ;; \
    esac >/target-arch
# The packages first, so that a change to the sources does not reinstall them. Only
# what the Release build needs: no test, sanitizer or fuzzing tools; for another
# architecture its cross compiler and its -dev packages.
COPY scripts/install-deps.sh scripts/install-deps.sh
RUN scripts/install-deps.sh binary "$(cat /target-arch)" && rm -rf /var/lib/apt/lists/*
COPY . .
# The same presets as `make build-release ARCH=...`: release here, release-<arch> across.
RUN arch=$(cat /target-arch) && \
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then preset=release; else preset=release-$arch; fi && \
    cmake --preset "$preset" && cmake --build --preset "$preset" && cp "build/$preset/tavlo" /tavlo

# The target's own base (podman needs the platform named here; for docker it is the default).
FROM --platform=$TARGETPLATFORM debian:12-slim
COPY scripts/install-deps.sh /tmp/install-deps.sh
RUN /tmp/install-deps.sh runtime && rm -rf /var/lib/apt/lists/* /tmp/install-deps.sh
COPY --from=build /tavlo /usr/local/bin/tavlo
# The service starts as root and gives up root for 1000:1000 before it opens the
# database, so the data folder belongs to them. No USER line on purpose.
RUN mkdir /data && chown 1000:1000 /data
VOLUME /data
# SQLite's temporary files (a sort larger than its cache, the undo record of a large
# change inside a transaction) go beside the database: the image also runs with a
# read-only root file system, where /var/tmp and /tmp cannot be written.
ENV TAVLO_DB=/data/tavlo.db TAVLO_ADDR=:8080 SQLITE_TMPDIR=/data
EXPOSE 8080
# The probe reads the same TAVLO_ADDR and gives up after 2 seconds on its own.
HEALTHCHECK --interval=30s --timeout=5s --start-period=5s --retries=3 CMD ["/usr/local/bin/tavlo", "health"]
# tini is PID 1: the kernel gives PID 1 no default action for SIGTERM, and the service
# installs no handlers, so on its own it would sit out the runtime's whole stop timeout.
# tini passes the signal on, the service ends at once (every acknowledged write is
# already committed), and tini exits with its status and reaps whatever is left.
ENTRYPOINT ["/usr/bin/tini", "--", "/usr/local/bin/tavlo"]
