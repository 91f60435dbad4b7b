"""The Windows launcher's first run under Wine, for launchers built apart.

Each launcher (NAME=PATH.exe, all carrying the same payload) runs from the
same launcher folder with the user's dictheo.zip in it, in interleaved
rounds, in the Wine prefix of WINEPREFIX with one wineserver kept alive for
the whole run; medians of the wall time of `wine launcher.exe` are printed
side by side. The inner application is the stand-in, told to do nothing.
Wine's own start-up is in every figure alike.

Usage: wine_first_run.py --wine WINE --dictionary dictheo.zip --work DIR
                         [--runs N] NAME=LAUNCHER.exe ...
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--dictionary", required=True, help="the user's dictheo.zip")
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("launchers", nargs="+", metavar="NAME=LAUNCHER")
    args = parser.parse_args()

    launcher_folder = os.path.join(args.work, "L")
    os.makedirs(launcher_folder, exist_ok=True)
    env = dict(os.environ, ORVANE_STAND_IN_NOOP="1", WINEDEBUG="-all")

    def reset():
        shutil.copyfile(args.dictionary, os.path.join(launcher_folder, "dictheo.zip"))

    cases = []
    for item in args.launchers:
        name, path = item.split("=", 1)
        cases.append(report.command_case(name, [args.wine, os.path.abspath(path)],
                                         prepare=reset, env=env, cwd=launcher_folder))
    report.interleaved(cases, args.runs)
    first = cases[0].median()
    report.print_table("First run under Wine (median of %d runs)" % args.runs,
                       ["launcher", "wall", "CPU", "against " + cases[0].name],
                       [[case.name, report.ms(case.median()), report.ms(case.median("cpu")),
                         "%.2fx" % (case.median() / first)] for case in cases])
    return 0


if __name__ == "__main__":
    sys.exit(main())
