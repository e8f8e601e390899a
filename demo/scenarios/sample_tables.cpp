/*
 * Constant rows of the sample company, defined once here and shared by the entries that load it.
 */
#include "scenarios/sample_tables.h"

namespace tq9wdemo {

// Rows are in insertion order and their SSNs are unsorted, so a walk of the SSN index lists them
// in a different order. Keeping each SSN nine digits keeps the SSN key uniform.
const std::array<SampleEmployee, kSampleEmployeeCount> kSampleEmployees = {{
    {"465201847", "Whitfield", "Margaret", "19870312", "MIS",
     "Runs the nightly batch jobs; prefers the 6am shift."},
    {"318447902", "Okonkwo", "Daniel", "19910805", "MIS", "Certified network engineer."},
    {"552093316", "Lindqvist", "Astrid", "19930118", "MIS", "Speaks Swedish, German and English."},
    {"207665431", "Moreau", "Julien", "19890927", "ACCT", "Year-end close lead."},
    {"634118075", "Castellano", "Rosa", "19950403", "MIS",
     "Transferred from the Madrid office in 1995."},
    {"129854660", "Haraldsen", "Erik", "19920714", "HR", "Handles benefits & payroll questions."},
    {"781320559", "Jonsson", "Peter", "19900221", "ENG",
     "Owns the build system and release tapes; on call each 3rd wk."},
    {"402976188", "Jonsdottir", "Helga", "19940630", "MIS",
     "Database admin; aims for 100% uptime, \"no excuses\"."},
    {"893451207", "Abernathy", "Clara", "19860116", "MKT", "Trade show coordinator."},
    {"276038894", "Fujimoto", "Kenji", "19930909", "MIS",
     "Writes the report generators for the DBF exports."},
    {"541769023", "Delacroix", "Simone", "19910430", "SALE",
     "Top regional seller, 3 years running."},
    {"365902741", "Brennan", "Liam", "19950102", "ACCT", "Accounts payable."},
    {"718264359", "Kowalczyk", "Marta", "19880808", "LGL", "Contracts & licensing."},
    {"190573682", "Sandoval", "Diego", "19940317", "OPS", "Parking permits."},
    {"827419536", "Petrakis", "Nikos", "19920601", "MIS", "Keeps the LAN printers alive."},
}};

// Moving an employee to another department means changing the ASSIGNED text of both departments,
// and a new manager must be an SSN from the employee table; ASSIGNED stays four characters with
// leading spaces.
const std::array<SampleDepartment, kSampleDepartmentCount> kSampleDepartments = {{
    {"MIS", "Info Systems", "465201847", "   7"},
    {"ACCT", "Accounting", "207665431", "   2"},
    {"HR", "Human Resources", "129854660", "   1"},
    {"ENG", "Engineering", "781320559", "   1"},
    {"MKT", "Marketing", "893451207", "   1"},
    {"SALE", "Sales", "541769023", "   1"},
    {"LGL", "Legal", "718264359", "   1"},
    {"OPS", "Operations", "190573682", "   1"},
}};

}  // namespace tq9wdemo
