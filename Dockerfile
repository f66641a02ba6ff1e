# Two stages on Debian 12: the first builds the Release binary, the second holds only
# that binary, the shared libraries it loads and tini. Both take their package lists
# from scripts/install-deps.sh, the one place where they are kept.

FROM debian:12 AS build
WORKDIR /src
# The packages first, so that a change to the sources does not reinstall them. Only
# what the Release build needs: no test, sanitizer or fuzzing tools.
COPY scripts/install-deps.sh scripts/install-deps.sh
RUN scripts/install-deps.sh binary && rm -rf /var/lib/apt/lists/*
COPY . .
RUN cmake --preset release && cmake --build --preset release

FROM debian:12-slim
COPY scripts/install-deps.sh /tmp/install-deps.sh
RUN /tmp/install-deps.sh runtime && rm -rf /var/lib/apt/lists/* /tmp/install-deps.sh
COPY --from=build /src/build/release/tavlo /usr/local/bin/tavlo
# The service starts as root and gives up root for 1000:1000 before it opens the
# database, so the data folder belongs to them. No USER line on purpose.
RUN mkdir /data && chown 1000:1000 /data
VOLUME /data
ENV TAVLO_DB=/data/tavlo.db TAVLO_ADDR=:8080
EXPOSE 8080
# The probe reads the same TAVLO_ADDR and gives up after 2 seconds on its own.
HEALTHCHECK --interval=30s --timeout=5s --start-period=5s --retries=3 CMD ["/usr/local/bin/tavlo", "health"]
# tini is PID 1: the kernel gives PID 1 no default action for SIGTERM, and the service
# installs no handlers, so on its own it would sit out the runtime's whole stop timeout.
# tini passes the signal on, the service ends at once (every acknowledged write is
# already committed), and tini exits with its status and reaps whatever is left.
ENTRYPOINT ["/usr/bin/tini", "--", "/usr/local/bin/tavlo"]
