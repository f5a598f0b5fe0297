"""Writes a corpus of menu files and the label list the reference needs.

usage: make_corpus.py DIR FILES ENTRIES
"""
import random
import sys

WORDS = ["ゲーム", "道具箱", "雑談室", "囲碁と将棋", "パズル", "表計算",
         "文書作成", "印刷", "音楽", "画像", "通信", "掲示板", "古い話",
         "新着情報", "お知らせ", "プログラム", "質問箱", "旅行記"]
HEADER = "番号　発言 件名".encode("shift_jis")


def main():
    out_dir, files, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(1997)
    labels = []
    for f in range(files):
        base = "M%05d" % f
        lines = [b"ulvex menu", HEADER]
        for n in range(1, entries + 1):
            count = rng.randint(1, 9999)
            text = "".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
            text = text.encode("shift_jis")[:38]
            if len(text) % 2:  # Keep whole characters only.
                text = text[:-1]
            fields = b"%4d %5d (97/06/%02d 12:00) " % (n, count, n % 28 + 1)
            lines.append(fields.ljust(28) + text)
            labels.append(b"lbl/%s.%d_\0%s\r\n\0" % (base.encode(), n, text))
        with open("%s/%s._" % (out_dir, base), "wb") as menu:
            menu.write(b"\r\n".join(lines) + b"\r\n")
    with open("%s.list" % out_dir, "wb") as listing:
        listing.write(b"".join(labels))


main()
