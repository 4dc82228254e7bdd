#!/usr/bin/env python3
"""Make a test install medium.

    mkmedia.py --out DIR [--desc FILE.json] [--packages 1002,1101] [--seed N]
               [--payload-mib N --files M] [--defect NAME ...] [--manifest FILE] [--print-env]

Writes the medium into DIR (which must be empty, missing, or an earlier output
of this tool), DIR/launcher.env with the environment the launcher sets, and the
manifest (DIR/manifest.json unless --manifest names another file) describing
what an install of the selected packages must produce.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import testmedia  # noqa: E402
from testmedia import formats  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(prog="mkmedia.py", description="Make a test install medium.")
    p.add_argument("--out", help="output directory (the medium's root)")
    p.add_argument("--desc", help="description JSON file (default: the built-in sample)")
    p.add_argument("--packages", help="comma-separated package ids whose install the manifest describes "
                                      "(default: all packages)")
    p.add_argument("--seed", type=int, help="seed of the generated contents (default: the description's)")
    p.add_argument("--payload-mib", type=float, default=0, help="extra payload in MiB, for benchmarks")
    p.add_argument("--files", type=int, default=0, help="number of extra payload files")
    p.add_argument("--defect", action="append", default=[], choices=testmedia.DEFECTS,
                   help="make a bad (or special) medium; repeatable")
    p.add_argument("--manifest", help="manifest path (default: OUT/manifest.json)")
    p.add_argument("--print-env", action="store_true", help="print the launcher environment")
    p.add_argument("--dump-description", action="store_true",
                   help="print the effective description as JSON and exit")
    args = p.parse_args(argv)
    if not args.out and not args.dump_description:
        p.error("--out is required")
    if bool(args.payload_mib) != bool(args.files):
        p.error("--payload-mib and --files go together")
    if args.payload_mib < 0 or args.files < 0:
        p.error("--payload-mib and --files must not be negative")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        desc = testmedia.load(args.desc) if args.desc else testmedia.default_description()
        if args.dump_description:
            json.dump(desc, sys.stdout, indent=2)
            sys.stdout.write("\n")
            return 0
        selected = [s.strip() for s in args.packages.split(",") if s.strip()] if args.packages else None
        manifest = testmedia.build(desc, args.out, selected=selected, payload_mib=args.payload_mib,
                                   files=args.files, defect_names=args.defect, seed=args.seed)
    except (testmedia.MediumError, testmedia.DescriptionError, ValueError, OSError) as e:
        print("mkmedia: %s" % e, file=sys.stderr)
        return 1
    mpath = args.manifest or os.path.join(args.out, formats.MANIFEST_JSON)
    os.makedirs(os.path.dirname(os.path.abspath(mpath)), exist_ok=True)
    with open(mpath, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
        f.write("\n")
    if args.print_env:
        sys.stdout.write(formats.launcher_env_text(manifest["launcher_env"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
