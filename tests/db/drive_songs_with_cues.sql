-- Five songs of a drive with their cue points, hot cues and loops (the triggers blob) and two
-- analysis links, as an older or newer unit left them: what the tests of made-anew drive
-- databases expect to find again.
INSERT INTO Songs (songid, file_path, title, analysis_hash, regen_confirm, triggers) VALUES
    (1, '/Music/a.mp3', 'a', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 1, X'0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627'),
    (2, '/Music/b.mp3', 'b', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 1, zeroblob(40)),
    (3, '/Music/c.mp3', 'c', 'cccccccccccccccccccccccccccccccc', 1, X'00000000000003E8000000000000000000000000000007D0000000000000000000000000000BB8'),
    (4, '/Music/d.mp3', 'd', 'dddddddddddddddddddddddddddddddd', 1, X'FFFFFFFF00000001000000020000000300000004000000050000000600000007000000080000000A'),
    (5, '/Music/e.mp3', 'e', 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', 1, X'11111111111111111111111111111111111111111111111111111111111111111111111111111111');
INSERT INTO SongAnalysis (hash, type, bpm_avg, trig) VALUES ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 1, 120.5, X'0001'),
    ('cccccccccccccccccccccccccccccccc', 1, 99.0, X'0002');
