/* Defines the project's name as a string literal macro. */
#define PROJECT_NAME "Gaugebench"
