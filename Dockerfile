# Two stages on Debian 12: the first builds the Release binary, the second holds only
# that binary and the shared libraries it loads. Both take their package lists from
# scripts/install-deps.sh, the one place where they are kept.

FROM debian:12 AS build
WORKDIR /src
# The packages first, so that a change to the sources does not reinstall them.
COPY scripts/install-deps.sh scripts/install-deps.sh
RUN scripts/install-deps.sh build && rm -rf /var/lib/apt/lists/*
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
ENTRYPOINT ["/usr/local/bin/tavlo"]
