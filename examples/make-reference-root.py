#!/usr/bin/env python3
"""Writes a small reference root for toolrelay's six reference-file actions.

Usage: python3 examples/make-reference-root.py ROOT

ROOT/generations/20240105/ receives every file the actions read, holding a few securities,
blocks of each kind (industries of the four standards, regions, concepts, a style, an index, a
security type and a combination block), dividends, share changes, former names and the
non-trading days around New Year and the Spring Festival of 2024; ROOT/generations/CURRENT then
names that generation. Files of that generation are replaced when they exist; nothing else
under ROOT is touched. Only the tables and columns listed in the README are read by toolrelay;
a real generation carries more.
"""

import os
import sqlite3
import sys

GENERATION = "20240105"

# CodeTable.db3: the code table of the security search. Its table and columns are found by
# name (SecTable; Code, Name, LongName, PinYin, Market, Category here).
SECURITIES = [
    ("sh600000", "浦发银行", "上海浦东发展银行股份有限公司", "PFYH", "sh", "A"),
    ("sh601398", "工商银行", "中国工商银行股份有限公司", "GSYH", "sh", "A"),
    ("sh600519", "贵州茅台", "贵州茅台酒股份有限公司", "GZMT", "sh", "A"),
    ("sz000001", "平安银行", "平安银行股份有限公司", "PAYH", "sz", "A"),
    ("sh000001", "上证指数", "上证综合指数", "SZZS", "sh", "index"),
]

# symbol_names.db3: former names, found by the search as well (symbol, newname, abbr).
FORMER_NAMES = [
    ("sz000001", "深发展A", "SFZA"),
    ("sz000001", "S深发展A", "SSFZA"),
]

# latest_blocks.db3, block_dict: (type, key, name, display order, quote symbol). Types: 1 to 3
# the tdx industry levels, 4 and 5 csrc, 6 to 8 sw, 9 to 11 zx, 12 region, 32 concept, 33
# style, 34 index constituents, 36 security type. Rows of one industry standard are read in
# key order, a level-2 row under the level-1 row before it.
BLOCKS = [
    (1, "T05", "金融", 1, None),
    (2, "T0501", "银行", 1, None),
    (3, "T050101", "国有银行", 1, None),
    (3, "T050102", "股份制银行", 2, None),
    (1, "T12", "食品饮料", 2, None),
    (2, "T1201", "酿酒", 1, None),
    (3, "T120101", "白酒", 1, None),
    (4, "J", "金融业", 1, None),
    (5, "J66", "货币金融服务", 1, None),
    (4, "C", "制造业", 2, None),
    (5, "C15", "酒、饮料和精制茶制造业", 1, None),
    (6, "801780", "银行", 1, None),
    (7, "801782", "国有大型银行", 1, None),
    (7, "801783", "股份制银行", 2, None),
    (9, "CI005021", "银行", 1, None),
    (12, "310000", "上海", 1, None),
    (12, "440000", "广东", 2, None),
    (12, "520000", "贵州", 3, None),
    (32, "880001", "金融科技", 1, None),
    (32, "880002", "白酒概念", 2, None),
    (33, "880501", "高股息", 1, None),
    (34, "000300", "沪深300", 1, "sh000300"),
    (36, "SEC01", "A股", 1, None),
]

# block_const_wide: the members of concepts, styles, indexes, security types and the combination
# block (type 165, key C1, linked from SysBlocks.xml), as comma lists.
CONSTITUENTS = [
    (32, "880001", "sh600000,sz000001"),
    (32, "880002", "sh600519"),
    (33, "880501", "sh601398,sh600000"),
    (34, "000300", "sh600000,sh601398,sh600519,sz000001"),
    (36, "SEC01", "sh600000,sh601398,sh600519,sz000001"),
    (165, "C1", "sh600000,sh601398,sz000001"),
]

# sec_1to1_block: each security's industry blocks of the four standards and its region, by key
# (symbol, ind_sw, ind_tdx, ind_cnsec, region_cn, ind_zx); the upper levels take their members
# from these.
ONE_TO_ONE = [
    ("sh600000", "801783", "T050102", "J66", "310000", "CI005021"),
    ("sh601398", "801782", "T050101", "J66", None, "CI005021"),
    ("sh600519", None, "T120101", "C15", "520000", None),
    ("sz000001", "801783", "T050102", "J66", "440000", "CI005021"),
]

SYS_BLOCKS = """<?xml version="1.0" encoding="UTF-8"?>
<VEXOStudio>
  <Types>
    <Item type="BLKTYPE_FN_BLKS" name="组合板块">
      <Item type="BLKTYPE_COMBINE" name="银行组合" shortname="银行组" othername="三家银行" id="0x01" link_id="165|C1"/>
    </Item>
  </Types>
</VEXOStudio>
"""

# xrxd.db3, table xrxd: (symbol, exec_date, type, stock_div_ratio, cash_div_ratio, allot_ratio,
# allot_px, desc); type 1 gives its ratios per 10 shares.
DIVIDENDS = [
    ("sh600000", 20220721, 1, None, 3.9, None, None, "10派3.9元"),
    ("sh600000", 20230719, 1, None, 3.2, None, None, "10派3.2元"),
    ("sh601398", 20230717, 1, None, 3.064, None, None, "10派3.064元"),
]

# share_change: (symbol, exec_date, type, float_shares, total_shares).
SHARE_CHANGES = [
    ("sh600000", 20200101, 1, 28103763899, 29352080397),
    ("sh600000", 20240301, 5, 29352080397, 29352080397),
]

# notrade_day.txt: the weekdays on which the exchanges are closed; weekends need no line.
NON_TRADING_DAYS = ["20240101", "20240209", "20240212", "20240213", "20240214", "20240215", "20240216"]


def database(path, schema, inserts):
    if os.path.exists(path):
        os.remove(path)
    with sqlite3.connect(path) as db:
        db.executescript(schema)
        for sql, rows in inserts:
            db.executemany(sql, rows)
    db.close()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-reference-root.py ROOT")
    root = sys.argv[1]
    generations = os.path.join(root, "generations")
    gen = os.path.join(generations, GENERATION)
    os.makedirs(gen, mode=0o750, exist_ok=True)

    database(
        os.path.join(gen, "CodeTable.db3"),
        "CREATE TABLE SecTable(Code TEXT, Name TEXT, LongName TEXT, PinYin TEXT, Market TEXT, Category TEXT);",
        [("INSERT INTO SecTable VALUES(?, ?, ?, ?, ?, ?)", SECURITIES)],
    )
    database(
        os.path.join(gen, "symbol_names.db3"),
        "CREATE TABLE name_changes(symbol TEXT, newname TEXT, abbr TEXT);",
        [("INSERT INTO name_changes VALUES(?, ?, ?)", FORMER_NAMES)],
    )
    database(
        os.path.join(gen, "latest_blocks.db3"),
        """CREATE TABLE block_dict(vexo_typ_i8 INTEGER, blk_id_str TEXT, cn_name TEXT, display_order INTEGER,
                                   hq_symbol TEXT, more_hq_symbols TEXT, date INTEGER);
           CREATE TABLE block_const_wide(vexo_typ_i8 INTEGER, blk_id_str TEXT, symbols TEXT, weights TEXT);
           CREATE TABLE sec_1to1_block(symbol TEXT, ind_sw TEXT, ind_tdx TEXT, ind_cnsec TEXT, region_cn TEXT,
                                       ind_zx TEXT);""",
        [
            ("INSERT INTO block_dict VALUES(?, ?, ?, ?, ?, NULL, NULL)", BLOCKS),
            ("INSERT INTO block_const_wide VALUES(?, ?, ?, NULL)", CONSTITUENTS),
            ("INSERT INTO sec_1to1_block VALUES(?, ?, ?, ?, ?, ?)", ONE_TO_ONE),
        ],
    )
    database(
        os.path.join(gen, "xrxd.db3"),
        """CREATE TABLE xrxd(symbol TEXT, exec_date INTEGER, type INTEGER, stock_div_ratio REAL,
                             cash_div_ratio REAL, allot_ratio REAL, allot_px INTEGER, "desc" TEXT);
           CREATE TABLE share_change(symbol TEXT, exec_date INTEGER, type INTEGER, float_shares INTEGER,
                                     total_shares INTEGER);""",
        [
            ("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)", DIVIDENDS),
            ("INSERT INTO share_change VALUES(?, ?, ?, ?, ?)", SHARE_CHANGES),
        ],
    )
    with open(os.path.join(gen, "SysBlocks.xml"), "w", encoding="utf-8") as f:
        f.write(SYS_BLOCKS)
    with open(os.path.join(gen, "notrade_day.txt"), "w", encoding="utf-8") as f:
        f.write("".join(day + "\n" for day in NON_TRADING_DAYS))
    # The pointer is written last, so that a toolrelay reading the root meanwhile never sees a
    # generation that is only half there.
    pointer = os.path.join(generations, "CURRENT")
    with open(pointer + ".tmp", "w", encoding="utf-8") as f:
        f.write(GENERATION + "\n")
    os.replace(pointer + ".tmp", pointer)
    print(f"{gen}: generation {GENERATION} written; {pointer} names it")


if __name__ == "__main__":
    main()
