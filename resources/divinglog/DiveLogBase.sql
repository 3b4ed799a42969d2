-- The tables of a Diving Log SQLite logbook, in the layout the Diving Log program itself uses,
-- schema version 4.1.0. This is the one description of the format in Thalvon: the logbook reader
-- checks what it reads against it, and an empty logbook (the "DiveLogBase" template) is made by
-- running these statements on a new file. Every table but DBInfo has an integer row id ID;
-- links between tables are such row ids. Columns nobody in Thalvon reads or writes are kept so
-- that a logbook made here stays a complete logbook for the Diving Log program.
--
-- Statements are separated by semicolons; comments start with two dashes.

CREATE TABLE DBInfo (
    PrgName TEXT,
    DBVersion TEXT,
    LastBackup TEXT,
    LastChange TEXT,
    UUID TEXT,
    Updated TEXT,
    AppVersion TEXT,
    DivetimeOffset REAL
);

CREATE TABLE Logbook (
    ID INTEGER PRIMARY KEY,
    Number INTEGER,
    Divedate TEXT,
    Entrytime TEXT,
    Surfint TEXT,
    Country TEXT,
    CountryID INTEGER,
    City TEXT,
    CityID INTEGER,
    Place TEXT,
    PlaceID INTEGER,
    Divetime REAL,
    Depth REAL,
    Buddy TEXT,
    BuddyIDs TEXT,
    Signature TEXT,
    Comments TEXT,
    Water INTEGER,
    Entry INTEGER,
    Divetype TEXT,
    Tanktype INTEGER,
    Tanksize REAL,
    PresS REAL,
    PresE REAL,
    Gas TEXT,
    Weather TEXT,
    UWCurrent TEXT,
    Surface TEXT,
    Visibility INTEGER,
    Airtemp REAL,
    Watertemp REAL,
    Weight REAL,
    Deco INTEGER,
    Decostops TEXT,
    Rep INTEGER,
    Altitude TEXT,
    Divesuit TEXT,
    Computer TEXT,
    ProfileInt INTEGER,
    Profile TEXT,
    UsedEquip TEXT,
    PresW REAL,
    Profile2 TEXT,
    Profile3 TEXT,
    DepthAvg REAL,
    UUID TEXT,
    Updated TEXT,
    Profile4 TEXT,
    Profile5 TEXT,
    RepNumber INTEGER,
    VisHor TEXT,
    VisVer TEXT,
    CNS TEXT,
    PGStart TEXT,
    PGEnd TEXT,
    Divemaster TEXT,
    Boat TEXT,
    Rating INTEGER,
    O2 REAL,
    He REAL,
    DblTank INTEGER,
    SupplyType INTEGER,
    MinPPO2 REAL,
    MaxPPO2 REAL,
    ShopID INTEGER,
    TripID INTEGER
);

CREATE TABLE Place (
    ID INTEGER PRIMARY KEY,
    CountryID INTEGER,
    Place TEXT,
    Rating INTEGER,
    MaxDepth REAL,
    Lat TEXT,
    Lon TEXT,
    MapPath TEXT,
    Map BLOB,
    Comments TEXT,
    UUID TEXT,
    Updated TEXT,
    Water INTEGER,
    Altitude TEXT,
    WaterName TEXT,
    Difficulty TEXT
);

CREATE TABLE Country (
    ID INTEGER PRIMARY KEY,
    LogID INTEGER,
    Country TEXT,
    Gmt INTEGER,
    Currency TEXT,
    CurFactor REAL,
    FlagPath TEXT,
    FlagPic BLOB,
    Comments TEXT,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE City (
    ID INTEGER PRIMARY KEY,
    CountryID INTEGER,
    City TEXT,
    Type INTEGER,
    Comments TEXT,
    UUID TEXT,
    Updated TEXT,
    MapPath TEXT,
    Map BLOB
);

CREATE TABLE Shop (
    ID INTEGER PRIMARY KEY,
    ShopName TEXT,
    ShopType TEXT,
    Street TEXT,
    Address2 TEXT,
    Zip TEXT,
    City TEXT,
    State TEXT,
    Country TEXT,
    Phone TEXT,
    Mobile TEXT,
    Fax TEXT,
    Email TEXT,
    URL TEXT,
    PhotoPath TEXT,
    Photo BLOB,
    Comments TEXT,
    Rating INTEGER,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE Buddy (
    ID INTEGER PRIMARY KEY,
    FirstName TEXT,
    LastName TEXT,
    Street TEXT,
    Address2 TEXT,
    Zip TEXT,
    City TEXT,
    State TEXT,
    Country TEXT,
    Phone TEXT,
    Mobile TEXT,
    Fax TEXT,
    Email TEXT,
    Birthdate TEXT,
    PhotoPath TEXT,
    Photo BLOB,
    Comments TEXT,
    UUID TEXT,
    Updated TEXT,
    LinkID INTEGER,
    URL TEXT
);

CREATE TABLE Divetype (
    ID INTEGER PRIMARY KEY,
    Typename TEXT,
    SortOrd INTEGER,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE Brevets (
    ID INTEGER PRIMARY KEY,
    Brevet TEXT,
    Org TEXT,
    CertDate TEXT,
    Number TEXT,
    Instructor TEXT,
    InstructorNo TEXT,
    Scan1Path TEXT,
    Scan1 BLOB,
    Scan2Path TEXT,
    Scan2 BLOB,
    UUID TEXT,
    Updated TEXT,
    SortOrd INTEGER
);

CREATE TABLE Personal (
    ID INTEGER PRIMARY KEY,
    FirstName TEXT,
    LastName TEXT,
    Street TEXT,
    Zip TEXT,
    City TEXT,
    State TEXT,
    Country TEXT,
    Phone TEXT,
    Mobile TEXT,
    Fax TEXT,
    Email TEXT,
    Birthdate TEXT,
    LastMediCheck TEXT,
    PhotoPath TEXT,
    Photo BLOB,
    Bloodgroup TEXT,
    EmergContact TEXT,
    Comments TEXT,
    UUID TEXT,
    Updated TEXT,
    URL TEXT
);

CREATE TABLE Equipment (
    ID INTEGER PRIMARY KEY,
    Object TEXT,
    Manufacturer TEXT,
    Serial TEXT,
    DateP TEXT,
    DateR TEXT,
    Warranty TEXT,
    Shop TEXT,
    Price REAL,
    PhotoPath TEXT,
    Photo BLOB,
    Comments TEXT,
    DateRN TEXT,
    UUID TEXT,
    Updated TEXT,
    Weight REAL,
    Inactive INTEGER,
    O2ServiceDate TEXT
);

CREATE TABLE Tank (
    ID INTEGER PRIMARY KEY,
    LogID INTEGER,
    TankID INTEGER,
    SortOrd INTEGER,
    Tanktype INTEGER,
    Tanksize REAL,
    PresS REAL,
    PresE REAL,
    PresW REAL,
    O2 REAL,
    He REAL,
    DblTank INTEGER,
    SupplyType INTEGER,
    MinPPO2 REAL,
    MaxPPO2 REAL,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE Pictures (
    ID INTEGER PRIMARY KEY,
    LogID INTEGER,
    Path TEXT,
    Description TEXT,
    Graphic BLOB,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE Trip (
    ID INTEGER PRIMARY KEY,
    ShopID INTEGER,
    CountryID INTEGER,
    CityID INTEGER,
    TripName TEXT,
    StartDate TEXT,
    EndDate TEXT,
    BuddyIDs TEXT,
    PhotoPath TEXT,
    Photo BLOB,
    Comments TEXT,
    Rating INTEGER,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE Userdefined (
    ID INTEGER PRIMARY KEY,
    LogID INTEGER,
    Field1 TEXT,
    Field2 TEXT,
    Field3 TEXT,
    Field4 TEXT,
    Field5 TEXT,
    Field6 TEXT,
    Field7 TEXT,
    Field8 TEXT,
    Field9 TEXT,
    Field10 TEXT,
    UUID TEXT,
    Updated TEXT
);

CREATE TABLE DeletedRecords (
    ID INTEGER PRIMARY KEY,
    UUID TEXT UNIQUE,
    Updated TEXT
);
