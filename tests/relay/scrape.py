"""Scrapes a relay's --metrics endpoint the way a Prometheus server does and parses
the answer with the Prometheus client's own parser (Debian's python3-prometheus-client).
Prints every sample as JSON, {"name{label=value,...}": value}, labels sorted; fails on
a wrong status, content type or anything the parser refuses.

With --raw, prints the document as served instead.

usage: scrape.py HOST PORT [--raw]"""
import http.client
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def get(host, port, path):
    c = http.client.HTTPConnection(host, port, timeout=10)
    c.request("GET", path, headers={"Accept": "text/plain;version=0.0.4"})
    r = c.getresponse()
    return r.status, r.getheader("Content-Type"), r.read().decode("utf-8")


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    status, ctype, _ = get(host, port, "/")
    if status != 404:
        sys.exit(f"GET / answered {status}, not 404")
    status, ctype, text = get(host, port, "/metrics")
    if status != 200 or not ctype.startswith("text/plain; version=0.0.4"):
        sys.exit(f"GET /metrics answered {status} {ctype}")
    if sys.argv[3:] == ["--raw"]:
        sys.stdout.write(text)
        return
    samples = {}
    families = {}
    for family in text_string_to_metric_families(text):
        families[family.name] = family.type
        for s in family.samples:
            labels = ",".join(f"{k}={v}" for k, v in sorted(s.labels.items()))
            samples[f"{s.name}{{{labels}}}"] = s.value
    print(json.dumps({"samples": samples, "types": families}))


if __name__ == "__main__":
    main()
