# The image: a build stage on Debian 13 that builds the Release binary and gathers what
# it runs with from Debian 13's packages, and an empty runtime stage that holds only that:
# the binary, the libraries it loads, the dynamic loader, a static tini, a few files of
# /etc, the time zones, the packages' licences and /data. No shell, no package tools.
# `--target debian` builds the same service on a whole Debian 13 system instead, for
# those who want a shell inside the container.
#
# One file for every platform (docker buildx build --platform linux/amd64,linux/arm64,linux/arm/v7):
# the build stage runs on the build machine's own platform and cross-compiles for the
# target with Debian's cross compiler and the target's packages (multiarch), so neither
# a compiler nor anything else runs under emulation. A plain `docker build .` builds for
# the machine itself.
#
# BuildKit (and podman) set BUILDPLATFORM and TARGETPLATFORM on every build; Docker's
# legacy builder (the default of Debian 12's docker.io) sets neither, and refuses an
# empty --platform. A platform of "linux" alone is the engine's own architecture, which
# is what the legacy builder builds for anyway. No default is declared with ARG: one
# declared before the first FROM would replace BuildKit's own values.

FROM --platform=${BUILDPLATFORM:-linux} debian:13 AS build
# The target as BuildKit names it (amd64, arm64, arm); empty with the legacy builder,
# which builds for the engine's own architecture.
ARG TARGETARCH
WORKDIR /src
# Debian's name for the target's architecture: docker's arm (v7) is Debian's armhf.
RUN case "$TARGETARCH" in \
      "") dpkg --print-architecture ;; arm) echo armhf ;; *) echo "$TARGETARCH" ;; \
    esac >/target-arch
# The packages first, so that a change to the sources does not reinstall them: what the
# Release build needs (for another architecture its cross compiler and its -dev
# packages) and the target's runtime libraries. The target's tini is unpacked, not
# installed: its static build goes into the image.
COPY scripts/install-deps.sh scripts/install-deps.sh
RUN arch=$(cat /target-arch) && scripts/install-deps.sh image "$arch" && \
    mkdir /tini && cd /tini && apt-get download "tini:$arch" && dpkg-deb -x tini_*.deb . && rm tini_*.deb && \
    rm -rf /var/lib/apt/lists/*
COPY . .
# The same presets as `make build-release ARCH=...`: release here, release-<arch> across.
RUN arch=$(cat /target-arch) && \
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then preset=release; else preset=release-$arch; fi && \
    cmake --preset "$preset" && cmake --build --preset "$preset" && cp "build/$preset/tavlo" /tavlo && \
    scripts/image-root.sh "$arch" /tavlo /root-fs

# The service on a whole Debian 13 system, with a shell and apt: `--target debian`.
# Its RUN steps run on the target's platform (under emulation for another one). BuildKit
# builds it only when asked; the legacy builder builds every stage up to the last, so a
# plain `docker build` there also builds this one (a minute more, once).
# podman needs the platform named here; for docker it is the default.
FROM --platform=${TARGETPLATFORM:-linux} debian:13-slim AS debian
COPY scripts/install-deps.sh /tmp/install-deps.sh
RUN /tmp/install-deps.sh runtime && rm -rf /var/lib/apt/lists/* /tmp/install-deps.sh
RUN groupadd --gid 1000 tavlo && \
    useradd --uid 1000 --gid 1000 --home-dir /data --no-create-home --shell /usr/sbin/nologin tavlo && \
    mkdir /data && chown 1000:1000 /data
COPY --from=build /tavlo /usr/local/bin/tavlo
# The same settings as the image below; their reasons are given there.
USER 1000:1000
VOLUME /data
ENV TAVLO_DB=/data/tavlo.db TAVLO_ADDR=:8080 SQLITE_TMPDIR=/data
EXPOSE 8080
HEALTHCHECK --interval=30s --timeout=5s --start-period=5s --retries=3 CMD ["/usr/local/bin/tavlo", "health"]
ENTRYPOINT ["/usr/bin/tini", "--", "/usr/local/bin/tavlo"]

# The image: nothing but what the build stage gathered (scripts/image-root.sh says what
# and why), then the binary in a layer of its own, so that a new version of the service
# alone changes only that one.
FROM --platform=${TARGETPLATFORM:-linux} scratch
COPY --from=build /root-fs /
COPY --from=build /tavlo /usr/local/bin/tavlo
# The service runs as 1000:1000, the owner of /data (which a new named volume takes
# from the image; a bind-mounted folder must belong to them too), as images of services
# usually do: root is never needed, and orchestrators that insist on a non-root user
# find a numeric one. Started as root all the same (--user 0), the service gives up root
# for 1000:1000 itself before it opens the database.
USER 1000:1000
VOLUME /data
# SQLite's temporary files (a sort larger than its cache, the undo record of a large
# change inside a transaction) go beside the database: the image also runs with a
# read-only root file system, where /var/tmp and /tmp cannot be written. An empty image
# has no PATH: this one lets `docker exec <container> tavlo health` find the program.
ENV TAVLO_DB=/data/tavlo.db TAVLO_ADDR=:8080 SQLITE_TMPDIR=/data PATH=/usr/local/bin:/usr/bin
EXPOSE 8080
# The probe reads the same TAVLO_ADDR and gives up after 2 seconds on its own.
HEALTHCHECK --interval=30s --timeout=5s --start-period=5s --retries=3 CMD ["/usr/local/bin/tavlo", "health"]
# tini is PID 1: the kernel gives PID 1 no default action for SIGTERM, and the service
# installs no handlers, so on its own it would sit out the runtime's whole stop timeout.
# tini passes the signal on, the service ends at once (every acknowledged write is
# already committed), and tini exits with its status and reaps whatever is left.
ENTRYPOINT ["/usr/bin/tini", "--", "/usr/local/bin/tavlo"]
